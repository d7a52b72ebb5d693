#include "download/download.h"

#include <QUrl>
#include <atomic>
#include <exception>
#include <memory>

#include "base/errors.h"
#include "download/download_file.h"
#include "download/download_staging.h"
#include "download/resume_loop.h"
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
// the resume loop decides about resumes and tells the callbacks, on the application's thread.
class ImageTransfer final : public ResumableTransfer {
public:
    ImageTransfer(QUrl source, QString savePath, DownloadProgress onProgress,
                  DownloadResuming onResuming, RequestOptions options, ResumeOptions resume,
                  const DownloadLimits& limits)
        : _source(std::move(source)),
          _savePath(std::move(savePath)),
          _check(limits.expected, limits.minimumRate),
          _onProgress(std::move(onProgress)),
          _options(options),
          _resumes(_lane, resume, std::move(onResuming)),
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

    // resuming: asks for the rest of the image from what the file holds.
    TransferExchange nextExchange(bool resuming) override;
    void tellProgress(bool /*ended*/) override { report(); }
    std::exception_ptr shortfall() override;
    // Resumable when the first answer gave a validator and the file holds a byte or the transfer
    // was resumed before.
    bool canResume(bool resumedBefore) const override;
    qint64 progress() const override { return _received.load(); }
    void report();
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
    RequestOptions _options;
    ResumeLoop _resumes;
    QUrl _finalUrl;
    std::optional<ResumeValidator> _validator;
    qint64 _reported = 0;  // the largest count onProgress was told
    std::atomic<qint64> _total{-1};
    std::atomic<qint64> _received{0};  // bytes in the file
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

TransferExchange ImageTransfer::nextExchange(bool resuming) {
    // Identity: the body is stored as sent, so Content-Length counts what we write.
    RequestHeaders headers{{QByteArray("Accept-Encoding"), QByteArray("identity")}};
    RequestOptions options = _options;
    ExchangeHandlers handlers;
    if (resuming) {
        headers = _validator->headersFor(_received.load());
        // A resume asks for the URL that answered; being sent on elsewhere is not followed.
        options.followRedirects = false;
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
    const QUrl url = _finalUrl.isEmpty() ? _source : _finalUrl;
    return {ExchangeRequest{url, std::move(headers), options}, std::move(handlers)};
}

QCoro::Task<> ImageTransfer::run() {
    std::exception_ptr failure;
    try {
        co_await _resumes.run(*this);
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
            // Nothing was written: the failure is the caller's as it is (a file that cannot be
            // created included).
            std::rethrow_exception(failure);
        }
        throw asHttpClientError(failure);
    }
}

// The failure of an answer that ended complete but short of the image: a range answer may end
// before the image does, and what is missing is asked for again. Empty when nothing is missing.
std::exception_ptr ImageTransfer::shortfall() {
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

bool ImageTransfer::canResume(bool resumedBefore) const {
    const bool nothingWritten = _received.load() == 0 && !resumedBefore;
    return _validator && !nothingWritten;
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
