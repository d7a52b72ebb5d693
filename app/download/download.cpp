#include "download/download.h"

#include <QUrl>
#include <atomic>
#include <exception>
#include <memory>

#include <qcoro/qcorotimer.h>

#include "base/errors.h"
#include "download/download_file.h"
#include "download/download_staging.h"
#include "transfer/piped_sink.h"
#include "transfer/transfer_lane.h"

namespace qm {
namespace {

// Received bytes wait for a full slot of the writer at most this long: a slow line still moves
// the progress bar smoothly, a fast one hands over whole slots.
constexpr std::chrono::milliseconds kLongestHoldBack{20};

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

// One download into its file. The responses are read, checked and written on a transfer lane;
// this side only decides about resumes and tells the callbacks, on the application's thread.
class ImageTransfer {
public:
    ImageTransfer(QUrl source, QString savePath, DownloadProgress onProgress,
                  DownloadResuming onResuming, RequestOptions options, ResumeOptions resume,
                  const DownloadLimits& limits)
        : _source(std::move(source)),
          _savePath(std::move(savePath)),
          _check(limits.expected, limits.minimumRate),
          _onProgress(std::move(onProgress)),
          _onResuming(std::move(onResuming)),
          _options(options),
          _budget(resume),
          _quitGuard([this] { abandon(); }) {}

    // Writes the whole image, resuming broken responses; on failure deletes the file and throws
    // HttpClientError. A file that cannot be created throws its FileSystemError unwrapped.
    QCoro::Task<> run();

private:
    // Lane thread: the first answer's head. The status was checked; a declared length that
    // differs from the signed size throws before the file exists.
    void acceptFirstHead(const ResponseHead& head);
    // Lane thread: the head of an answer to a resume from _received on.
    void acceptResumedHead(const ResponseHead& head);
    // Lane thread: counts a piece for the rate rule and hands it to the writer.
    void receiveBody(const char* data, qint64 size);
    // Writer thread: checks and writes a piece.
    void writeBody(const char* data, qint64 size);

    // Runs one exchange, telling the callbacks what it brings, and gives how it ended. An
    // exception of a callback cancels the exchange and is thrown once it has ended.
    // resuming: asks for the rest of the image from what the file holds.
    QCoro::Task<ExchangeEnd> exchange(bool resuming);
    QCoro::Task<> resumeAfter(std::exception_ptr broken);
    std::exception_ptr shortBody();
    void report();
    void tellResuming(bool waiting);
    void abandon();

    QUrl _source;
    QString _savePath;
    TransferLane _lane;
    DownloadCheck _check;  // the signed size, digest and rate, across every response
    std::unique_ptr<DownloadFile> _file;
    PipedSink _writer{[this](const char* data, qint64 size) { writeBody(data, size); }};
    std::atomic<bool> _fileCreated{false};
    std::atomic<bool> _abandoned{false};
    DownloadProgress _onProgress;
    DownloadResuming _onResuming;
    RequestOptions _options;
    ResumeBudget _budget;
    QUrl _finalUrl;
    std::optional<ResumeValidator> _validator;
    std::atomic<qint64> _total{-1};
    std::atomic<qint64> _received{0};  // bytes in the file
    std::atomic<bool> _headAccepted{false};
    qint64 _reported = 0;  // the largest count onProgress was told
    bool _resumed = false;
    bool _waitingToResume = false;
    DownloadQuitGuard _quitGuard;
};

void ImageTransfer::acceptFirstHead(const ResponseHead& head) {
    _total.store(_check.expectLength(imageLengthOf(head)));
    if (_total.load() > 0) {
        requireRoomFor(_savePath, _total.load());  // before the file exists
    }
    _file = std::make_unique<DownloadFile>(_savePath);
    _fileCreated.store(true);
    if (_abandoned.load()) {
        _file->abandon();
    }
    _finalUrl = head.url;
    _validator = ResumeValidator::of(head);
    _headAccepted.store(true);
}

void ImageTransfer::acceptResumedHead(const ResponseHead& head) {
    const ResumeValidator::Verdict verdict =
        _validator->judge(head, _received.load(), urlForMessages(_finalUrl));
    if (verdict == ResumeValidator::Verdict::Restart) {
        _file->restart();
        _check.restart();
        _received.store(0);
        _validator = ResumeValidator::of(head);
    }
    _headAccepted.store(true);
}

void ImageTransfer::receiveBody(const char* data, qint64 size) {
    _check.countReceived(size);
    _writer.push(data, size);
}

void ImageTransfer::writeBody(const char* data, qint64 size) {
    // One writer slot (256 KiB at most): hashed while it is still in the CPU cache, then written.
    _check.add(data, size);  // before the bytes are written
    _file->write(data, size);
    _received.fetch_add(size);
    _lane.notify();
}

QCoro::Task<ExchangeEnd> ImageTransfer::exchange(bool resuming) {
    // Identity: the body is stored as sent, so Content-Length counts what we write.
    RequestHeaders headers{{QByteArray("Accept-Encoding"), QByteArray("identity")}};
    ExchangeHandlers handlers;
    if (resuming) {
        headers = _validator->headersFor(_received.load());
        handlers.onHead = [this](const ResponseHead& head) { acceptResumedHead(head); };
    } else {
        handlers.onHead = [this](const ResponseHead& head) { acceptFirstHead(head); };
    }
    handlers.onBody = [this](const char* data, qint64 size) { receiveBody(data, size); };
    // What was received is in the file (or failed) before the exchange is over.
    handlers.onEnd = [this] { _writer.drain(); };
    handlers.onIdle = [this] { _writer.flush(kLongestHoldBack); };
    handlers.onTick = [this] { _check.checkRate(); };
    handlers.tickInterval = _check.rateCheckInterval();
    _headAccepted.store(false);
    const QUrl url = _finalUrl.isEmpty() ? _source : _finalUrl;
    _lane.start(ExchangeRequest{url, std::move(headers), _options}, std::move(handlers));

    std::exception_ptr callbackFailure;
    const auto tell = [&] {
        if (callbackFailure) {
            return;
        }
        try {
            if (_waitingToResume && _headAccepted.load()) {
                _waitingToResume = false;
                tellResuming(false);
            }
            report();
        } catch (...) {
            callbackFailure = std::current_exception();
            _lane.cancel();
        }
    };
    while (!_lane.ended()) {
        co_await _lane.changed();
        tell();
    }
    ExchangeEnd end = _lane.takeEnd();
    tell();
    if (callbackFailure) {
        std::rethrow_exception(callbackFailure);
    }
    co_return end;
}

QCoro::Task<> ImageTransfer::run() {
    std::exception_ptr failure;
    try {
        ExchangeEnd end = co_await exchange(false);
        if (end.failure && !_fileCreated.load()) {
            // Nothing was written: the failure is the caller's as it is (a file that cannot be
            // created included).
            std::rethrow_exception(end.failure);
        }
        // A resume asks for the URL that answered; being sent on elsewhere is not followed.
        _options.followRedirects = false;
        for (;;) {
            std::exception_ptr broken = end.failure;
            if (broken && end.handlerFailed) {
                std::rethrow_exception(broken);  // a check, the file or a callback: never resumed
            }
            if (!broken) {
                broken = shortBody();
            }
            if (!broken) {
                break;
            }
            co_await resumeAfter(broken);
            end = co_await exchange(true);
            while (end.failure && !end.head) {
                // No new answer to read: the server refused, a check threw, or the connection is
                // still down and the resume is tried again.
                if (end.handlerFailed) {
                    std::rethrow_exception(end.failure);
                }
                try {
                    std::rethrow_exception(end.failure);
                } catch (const HttpStatusError&) {
                    throw;  // the server answered, and not with the image
                } catch (const HttpClientError&) {
                }
                co_await resumeAfter(end.failure);
                end = co_await exchange(true);
            }
        }
        _check.finish();
        _file->close();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (_file) {
            _file->discard();
        }
        if (!_fileCreated.load()) {
            std::rethrow_exception(failure);
        }
        throw asHttpClientError(failure);
    }
}

// The failure of an answer that ended complete but short of the image: a range answer may end
// before the image does, and what is missing is asked for again. Empty when nothing is missing.
std::exception_ptr ImageTransfer::shortBody() {
    const qint64 total = _total.load();
    const qint64 received = _received.load();
    if (total < 0 || received >= total) {
        return nullptr;
    }
    if (!_validator) {
        _check.finish();  // nothing to resume: a signed size says what is missing
    }
    return std::make_exception_ptr(
        HttpClientError(QStringLiteral("GET %1 failed: the answer ended at byte %2 of %3")
                            .arg(urlForMessages(_source))
                            .arg(received)
                            .arg(total)));
}

// Waits before the next resume, or throws when the attempt ends: nothing to resume, or the
// resumes are used up.
QCoro::Task<> ImageTransfer::resumeAfter(std::exception_ptr broken) {
    const bool nothingWritten = _received.load() == 0 && !_resumed;
    if (!_validator || nothingWritten || !_budget.take(_received.load())) {
        std::rethrow_exception(broken);
    }
    _resumed = true;
    _waitingToResume = true;
    tellResuming(true);
    co_await QCoro::sleepFor(_budget.delay());
}

void ImageTransfer::report() {
    // After a restart the file holds fewer bytes than the callback already heard of; it hears
    // again once the file is past that, so no count is reported twice.
    const qint64 received = _received.load();
    if (received > _reported) {
        _reported = received;
        if (_onProgress) {
            _onProgress(received, _total.load());
        }
    }
}

void ImageTransfer::tellResuming(bool waiting) {
    if (_onResuming) {
        _onResuming(waiting);
    }
}

// The application quits: the partial image goes at once, and the transfer stops.
void ImageTransfer::abandon() {
    _abandoned.store(true);
    if (_fileCreated.load()) {
        _file->abandon();
    }
    _lane.cancel();
}

}  // namespace

QCoro::Task<> downloadFile(QString url, QString savePath, DownloadProgress onProgress,
                           RequestOptions options, ResumeOptions resume,
                           DownloadResuming onResuming, DownloadLimits limits) {
    // Identity: the body is stored as sent, so Content-Length counts what we write. The status
    // and the connection are checked before any file is touched.
    if (limits.connectTimeout) {
        options.connectTimeout = limits.connectTimeout;
    }
    ImageTransfer transfer(QUrl(url), std::move(savePath), std::move(onProgress),
                           std::move(onResuming), options, resume, limits);
    co_await transfer.run();
}

}  // namespace qm
