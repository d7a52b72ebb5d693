#include "download/download.h"

#include <QNetworkReply>
#include <QUrl>
#include <exception>

#include <qcoro/qcorotimer.h>

#include "base/errors.h"
#include "download/download_file.h"

namespace qm {
namespace {

// Bounds what Qt Network holds for us and so what one piece may be.
constexpr qint64 kReadBufferSize = 1 << 20;
// Small enough that a slice copied out of Qt's buffer is still in the CPU cache when the kernel
// copies it into the page cache; 1 MiB slices made a 1 GiB download half as fast.
constexpr qint64 kSliceSize = 64 * 1024;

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

// How one response's body ended: complete, or broken by the network failure it holds.
struct BodyEnd {
    std::exception_ptr broken;
};

// One download into its file: the response that feeds it now, what the file holds, and what the
// callbacks have been told.
class ImageTransfer {
public:
    ImageTransfer(OpenedReply opened, const QString& savePath, DownloadProgress onProgress,
                  DownloadResuming onResuming, RequestOptions options, ResumeOptions resume,
                  const DownloadLimits& limits)
        : _opened(std::move(opened)),
          _check(limits.expected, limits.minimumRate, [this] { _opened.reply->abort(); }),
          // A declared length that differs from the signed size throws before the file exists.
          _total(_check.expectLength(imageLengthOf(*_opened.reply))),
          _file(savePath),
          _onProgress(std::move(onProgress)),
          _onResuming(std::move(onResuming)),
          _options(options),
          _budget(resume),
          _finalUrl(_opened.reply->url()),
          _validator(ResumeValidator::of(*_opened.reply)) {
        // A resume asks for the URL that answered; being sent on elsewhere is not followed.
        _options.followRedirects = false;
    }

    // Writes the whole image, resuming broken responses; on failure deletes the file and throws
    // HttpClientError.
    QCoro::Task<> run();

private:
    QCoro::Task<BodyEnd> streamBody();
    QCoro::Task<> resumeAfter(std::exception_ptr broken);
    void report();
    void tellResuming(bool waiting);

    OpenedReply _opened;
    DownloadCheck _check;  // the signed size, digest and rate, across every response
    qint64 _total;
    DownloadFile _file;
    DownloadProgress _onProgress;
    DownloadResuming _onResuming;
    RequestOptions _options;
    ResumeBudget _budget;
    QUrl _finalUrl;
    std::optional<ResumeValidator> _validator;
    qint64 _received = 0;  // bytes in the file
    qint64 _reported = 0;  // the largest count onProgress was told
    bool _resumed = false;
};

QCoro::Task<> ImageTransfer::run() {
    std::exception_ptr failure;
    try {
        for (;;) {
            const BodyEnd end = co_await streamBody();
            if (!end.broken) {
                break;
            }
            co_await resumeAfter(end.broken);
        }
        _check.finish();
        _file.close();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _opened.reply->abort();
        _file.discard();
        throw asHttpClientError(failure);
    }
}

// Streams the current response's body into the file. Gives nothing when the body ended complete
// and the network failure when it broke; a failure of the file or of a callback is thrown.
QCoro::Task<BodyEnd> ImageTransfer::streamBody() {
    QNetworkReply* const reply = _opened.reply.get();
    ReplyWatch& watch = *_opened.watch;
    QByteArray slice(kSliceSize, Qt::Uninitialized);
    qint64 bodyReceived = 0;
    for (;;) {
        if (reply->bytesAvailable() > 0) {
            // The server's silence is timed, not the time spent on disk and in the callback.
            watch.pauseReceiveTimer();
            // All that is available is one piece (at most the read buffer), written in slices.
            qint64 pieceSize = 0;
            for (qint64 size; (size = reply->read(slice.data(), slice.size())) > 0;) {
                _check.add(slice.constData(), size);  // before the bytes are written
                _file.write(slice.constData(), size);
                pieceSize += size;
            }
            bodyReceived += pieceSize;
            _received += pieceSize;
            report();
            watch.resumeReceiveTimer();
            continue;  // more may have come while the callback ran
        }
        if (reply->isFinished()) {
            break;
        }
        co_await watch.dataOrFinished();
    }
    // Too slow ends the attempt: a resume would only trickle again.
    _check.throwIfTooSlow();
    try {
        watch.throwIfFailed();
        watch.throwIfLengthDiffers(bodyReceived);
        if (_total >= 0 && _received < _total) {
            if (!_validator) {
                _check.finish();  // nothing to resume: a signed size says what is missing
            }
            // A range answer may end before the image does; what is missing is asked for again.
            throw watch.failure(
                QStringLiteral("the answer ended at byte %1 of %2").arg(_received).arg(_total));
        }
    } catch (const HttpClientError&) {
        co_return BodyEnd{std::current_exception()};
    }
    co_return BodyEnd{};
}

// Replaces the broken response by one that continues the image or starts it again, or throws
// when the attempt ends: nothing to resume, resumes used up, or an answer that refuses the range.
QCoro::Task<> ImageTransfer::resumeAfter(std::exception_ptr broken) {
    _opened.reply->abort();
    for (;;) {
        const bool nothingWritten = _received == 0 && !_resumed;
        if (!_validator || nothingWritten || !_budget.take(_received)) {
            std::rethrow_exception(broken);
        }
        tellResuming(true);
        co_await QCoro::sleepFor(_budget.delay());
        const RequestHeaders headers = _validator->headersFor(_received);
        OpenedReply answer;
        try {
            answer = co_await httpClient().open(_finalUrl, _options, headers, kReadBufferSize);
        } catch (const HttpStatusError&) {
            throw;  // the server answered, and not with the image
        } catch (const HttpClientError&) {
            broken = std::current_exception();  // no answer: the connection is still down
            continue;
        }
        _resumed = true;
        const ResumeValidator::Verdict verdict =
            _validator->judge(*answer.reply, _received, urlForMessages(_finalUrl));
        _opened = std::move(answer);
        if (verdict == ResumeValidator::Verdict::Restart) {
            _file.restart();
            _check.restart();
            _received = 0;
            _validator = ResumeValidator::of(*_opened.reply);
        }
        tellResuming(false);
        co_return;
    }
}

void ImageTransfer::report() {
    // After a restart the file holds fewer bytes than the callback already heard of; it hears
    // again once the file is past that, so no count is reported twice.
    if (_received > _reported) {
        _reported = _received;
        if (_onProgress) {
            _onProgress(_received, _total);
        }
    }
}

void ImageTransfer::tellResuming(bool waiting) {
    if (_onResuming) {
        _onResuming(waiting);
    }
}

}  // namespace

QCoro::Task<> downloadFile(QString url, QString savePath, DownloadProgress onProgress,
                           RequestOptions options, ResumeOptions resume,
                           DownloadResuming onResuming, DownloadLimits limits) {
    // Identity: Qt Network then leaves the body as sent, so Content-Length counts what we write.
    // open() checks the status and the connection before any file is touched.
    const RequestHeaders identity{{QByteArray("Accept-Encoding"), QByteArray("identity")}};
    // Named arguments: GCC 12 may destroy a temporary passed to a coroutine twice.
    const QUrl source(url);
    OpenedReply opened = co_await httpClient().open(source, options, identity, kReadBufferSize);
    // Creating the file may throw FileSystemError, which reaches the caller unwrapped.
    ImageTransfer transfer(std::move(opened), savePath, std::move(onProgress),
                           std::move(onResuming), options, resume, limits);
    co_await transfer.run();
}

}  // namespace qm
