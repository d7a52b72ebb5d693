#include "utils/download.h"

#include <QNetworkReply>
#include <QUrl>
#include <exception>

#include "utils/download_file.h"
#include "utils/errors.h"

namespace qm {
namespace {

// Bounds what Qt Network holds for us and so what one piece may be.
constexpr qint64 kReadBufferSize = 1 << 20;
// Small enough that a slice copied out of Qt's buffer is still in the CPU cache when the kernel
// copies it into the page cache; 1 MiB slices made a 1 GiB download half as fast.
constexpr qint64 kSliceSize = 64 * 1024;

// The declared length, -1 when there is none.
qint64 contentLength(const QNetworkReply& reply) {
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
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
                           RequestOptions options, DownloadLimits limits) {
    // Identity: Qt Network then leaves the body as sent, so Content-Length counts what we write.
    // open() checks the status and the connection before any file is touched.
    const RequestHeaders identity{{QByteArray("Accept-Encoding"), QByteArray("identity")}};
    // Named arguments: GCC 12 may destroy a temporary passed to a coroutine twice.
    const QUrl source(url);
    OpenedReply opened = co_await httpClient().open(source, options, identity, kReadBufferSize);
    QNetworkReply* const reply = opened.reply.get();
    ReplyWatch& watch = *opened.watch;
    const qint64 declared = isCompressed(*reply) ? -1 : contentLength(*reply);
    DownloadCheck check(limits.expected, limits.minimumRate, [reply] { reply->abort(); });
    const qint64 total = check.expectLength(declared);  // before the file exists
    DownloadFile file(savePath);

    std::exception_ptr failure;
    try {
        QByteArray slice(kSliceSize, Qt::Uninitialized);
        qint64 received = 0;
        for (;;) {
            if (reply->bytesAvailable() > 0) {
                // The server's silence is timed, not the time spent on disk and in the callback.
                watch.pauseReceiveTimer();
                // All that is available is one piece (at most the read buffer), written in slices.
                qint64 pieceSize = 0;
                for (qint64 size; (size = reply->read(slice.data(), slice.size())) > 0;) {
                    check.add(slice.constData(), size);  // before the bytes are written
                    file.write(slice.constData(), size);
                    pieceSize += size;
                }
                received += pieceSize;
                if (onProgress && pieceSize > 0) {
                    onProgress(received, total);
                }
                watch.resumeReceiveTimer();
                continue;  // more may have come while the callback ran
            }
            if (reply->isFinished()) {
                break;
            }
            co_await watch.dataOrFinished();
        }
        check.throwIfTooSlow();
        watch.throwIfFailed();
        watch.throwIfLengthDiffers(received);
        check.finish();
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
