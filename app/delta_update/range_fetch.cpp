#include "delta_update/range_fetch.h"

#include <QNetworkReply>
#include <exception>

#include <qcoro/qcorotimer.h>

#include "http/content_range.h"
#include "http/reply_watch.h"

namespace qm::delta {
namespace {

// Bounds what Qt Network holds for us, and so what one piece may be.
constexpr qint64 kReadBufferSize = 1 << 20;
constexpr qint64 kSliceSize = 64 * 1024;

bool isStrongETag(const QByteArray& tag) {
    return tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"');
}

}  // namespace

RangeFetcher::RangeFetcher(QUrl image, qint64 imageSize, RequestOptions options,
                           ResumeOptions resume)
    : _image(std::move(image)), _imageSize(imageSize), _options(options), _resume(resume) {}

QCoro::Task<OpenedReply> RangeFetcher::request(qint64 first, qint64 last) {
    RequestHeaders headers{{QByteArray("Accept-Encoding"), QByteArray("identity")},
                           {QByteArray("Range"),
                            "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last)}};
    if (!_validator.isEmpty()) {
        headers.append({QByteArray("If-Range"), _validator});
    }
    OpenedReply opened = co_await httpClient().open(_image, _options, headers, kReadBufferSize);
    checkAnswer(*opened.reply, first, last);
    co_return opened;
}

void RangeFetcher::checkAnswer(const QNetworkReply& reply, qint64 first, qint64 last) {
    const QString where =
        QStringLiteral("the range %1-%2 of %3").arg(first).arg(last).arg(urlForMessages(_image));
    const int status = statusOf(reply);
    if (status != 206) {
        throw RangeRefused(QStringLiteral("%1 was answered with status %2, not 206: the host "
                                          "does not serve byte ranges or the image changed")
                               .arg(where)
                               .arg(status));
    }
    if (reply.rawHeader("Content-Type").trimmed().toLower().startsWith("multipart/")) {
        throw RangeRefused(QStringLiteral("%1 was answered in several parts").arg(where));
    }
    const std::optional<ContentRange> range = parseContentRange(reply.rawHeader("Content-Range"));
    if (!range || range->first != first || range->last != last || range->complete != _imageSize) {
        throw RangeRefused(
            QStringLiteral("%1 was answered with Content-Range \"%2\", not bytes %3-%4/%5")
                .arg(where, QString::fromLatin1(reply.rawHeader("Content-Range").left(100)))
                .arg(first)
                .arg(last)
                .arg(_imageSize));
    }
    if (const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
        length.isValid() && length.toLongLong() != last - first + 1) {
        throw RangeRefused(
            QStringLiteral("%1 announced %2 bytes").arg(where).arg(length.toLongLong()));
    }
    if (_validator.isEmpty()) {
        const QByteArray etag = reply.rawHeader("ETag").trimmed();
        _validator = isStrongETag(etag) ? etag : reply.rawHeader("Last-Modified").trimmed();
    }
}

QCoro::Task<> RangeFetcher::fetch(qint64 first, qint64 last, RangeSink sink) {
    ResumeBudget budget(_resume);
    qint64 next = first;  // the first byte not yet given to the sink
    OpenedReply opened = co_await request(first, last);
    QByteArray slice(kSliceSize, Qt::Uninitialized);
    for (;;) {
        QNetworkReply* const reply = opened.reply.get();
        ReplyWatch& watch = *opened.watch;
        for (;;) {
            if (reply->bytesAvailable() > 0) {
                watch.pauseReceiveTimer();
                for (qint64 size; (size = reply->read(slice.data(), slice.size())) > 0;) {
                    if (size > last + 1 - next) {
                        throw RangeRefused(QStringLiteral("the range %1-%2 of %3 brought more "
                                                          "bytes than asked for")
                                               .arg(first)
                                               .arg(last)
                                               .arg(urlForMessages(_image)));
                    }
                    sink(slice.constData(), size);
                    next += size;
                }
                watch.resumeReceiveTimer();
                continue;
            }
            if (reply->isFinished()) {
                break;
            }
            co_await watch.dataOrFinished();
        }
        std::exception_ptr broken;
        try {
            watch.throwIfFailed();
            if (next <= last) {
                throw watch.failure(QStringLiteral("the answer ended at byte %1 of the range %2-%3")
                                        .arg(next)
                                        .arg(first)
                                        .arg(last));
            }
        } catch (const RangeRefused&) {
            throw;
        } catch (const HttpClientError&) {
            broken = std::current_exception();
        }
        if (!broken) {
            co_return;
        }
        // Resumes from the first missing byte while the budget lasts; an answer that is no range
        // ends the fetch.
        for (;;) {
            reply->abort();
            if (!budget.take(next - first)) {
                std::rethrow_exception(broken);
            }
            if (_onResuming) {
                _onResuming(true);
            }
            co_await QCoro::sleepFor(budget.delay());
            try {
                opened = co_await request(next, last);
            } catch (const RangeRefused&) {
                throw;
            } catch (const HttpStatusError&) {
                throw;
            } catch (const HttpClientError&) {
                broken = std::current_exception();
                continue;
            }
            if (_onResuming) {
                _onResuming(false);
            }
            break;
        }
    }
}

}  // namespace qm::delta
