#include "utils/download.h"

#include <QNetworkReply>
#include <QUrl>
#include <exception>

#include "utils/download_file.h"
#include "utils/errors.h"
#include "utils/reply_ptr.h"
#include "utils/reply_watch.h"

namespace qm {
namespace {

// Bounds what Qt Network holds for us and what one piece may be.
constexpr qint64 kReadBufferSize = 1 << 20;

std::optional<qint64> contentLength(const QNetworkReply& reply) {
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid()) {
        return std::nullopt;
    }
    return length.toLongLong();
}

bool isCompressed(const QNetworkReply& reply) {
    for (const QByteArray& coding : reply.rawHeader("Content-Encoding").split(',')) {
        const QByteArray name = coding.trimmed().toLower();
        if (name == "gzip" || name == "x-gzip" || name == "deflate" || name == "compress" ||
            name == "x-compress") {
            return true;
        }
    }
    return false;
}

// The failure as the caller sees it: an HttpClientError as it is, anything else wrapped.
HttpClientError asHttpClientError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpClientError& error) {
        return error;
    } catch (const std::exception& error) {
        return HttpClientError(QStringLiteral("Error: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        return HttpClientError(QStringLiteral("Error: an unknown exception"));
    }
}

}  // namespace

QCoro::Task<> downloadFile(QString url, QString savePath, DownloadProgress onProgress,
                           RequestOptions options) {
    // Identity: Qt Network then leaves the body as sent, so Content-Length counts what we write.
    ReplyPtr reply(httpClient().startGet(QUrl(url), {{"Accept-Encoding", "identity"}}));
    reply->setReadBufferSize(kReadBufferSize);
    ReplyWatch watch(reply.get(), options.receiveTimeout);

    co_await watch.dataOrFinished();
    watch.throwIfFailed();  // status or connection: no file is touched
    DownloadFile file(savePath);

    const std::optional<qint64> length = contentLength(*reply);
    const qint64 total = isCompressed(*reply) ? -1 : length.value_or(-1);
    std::exception_ptr failure;
    try {
        QByteArray piece(kReadBufferSize, Qt::Uninitialized);
        qint64 received = 0;
        for (;;) {
            while (reply->bytesAvailable() > 0) {
                // The server's silence is measured, not the time spent on disk and callback.
                watch.pauseReceiveTimer();
                const qint64 size = reply->read(piece.data(), piece.size());
                if (size <= 0) {
                    break;
                }
                file.write(piece.constData(), size);
                received += size;
                if (onProgress) {
                    onProgress(received, total);
                }
                watch.resumeReceiveTimer();
            }
            if (reply->isFinished()) {
                break;
            }
            co_await watch.dataOrFinished();
        }
        watch.throwIfFailed();
        if (length && received != *length) {
            throw watch.failure(QStringLiteral("the body ended after %1 of the %2 bytes announced")
                                    .arg(received)
                                    .arg(*length));
        }
        file.close();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        reply->abort();
        file.discard();
        throw asHttpClientError(failure);
    }
}

}  // namespace qm
