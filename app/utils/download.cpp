#include "utils/download.h"

#include <QNetworkReply>
#include <QUrl>
#include <exception>

#include <qcoro/qcorotimer.h>

#include "utils/download_file.h"
#include "utils/errors.h"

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
        : opened_(std::move(opened)),
          check_(limits.expected, limits.minimumRate, [this] { opened_.reply->abort(); }),
          // A declared length that differs from the signed size throws before the file exists.
          total_(check_.expectLength(imageLengthOf(*opened_.reply))),
          file_(savePath),
          onProgress_(std::move(onProgress)),
          onResuming_(std::move(onResuming)),
          options_(options),
          budget_(resume),
          finalUrl_(opened_.reply->url()),
          validator_(ResumeValidator::of(*opened_.reply)) {
        // A resume asks for the URL that answered; being sent on elsewhere is not followed.
        options_.followRedirects = false;
    }

    // Writes the whole image, resuming broken responses; on failure deletes the file and throws
    // HttpClientError.
    QCoro::Task<> run();

private:
    QCoro::Task<BodyEnd> streamBody();
    QCoro::Task<> resumeAfter(std::exception_ptr broken);
    void report();
    void tellResuming(bool waiting);

    OpenedReply opened_;
    DownloadCheck check_;  // the signed size, digest and rate, across every response
    qint64 total_;
    DownloadFile file_;
    DownloadProgress onProgress_;
    DownloadResuming onResuming_;
    RequestOptions options_;
    ResumeBudget budget_;
    QUrl finalUrl_;
    std::optional<ResumeValidator> validator_;
    qint64 received_ = 0;  // bytes in the file
    qint64 reported_ = 0;  // the largest count onProgress was told
    bool resumed_ = false;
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
        check_.finish();
        file_.close();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        opened_.reply->abort();
        file_.discard();
        throw asHttpClientError(failure);
    }
}

// Streams the current response's body into the file. Gives nothing when the body ended complete
// and the network failure when it broke; a failure of the file or of a callback is thrown.
QCoro::Task<BodyEnd> ImageTransfer::streamBody() {
    QNetworkReply* const reply = opened_.reply.get();
    ReplyWatch& watch = *opened_.watch;
    QByteArray slice(kSliceSize, Qt::Uninitialized);
    qint64 bodyReceived = 0;
    for (;;) {
        if (reply->bytesAvailable() > 0) {
            // The server's silence is timed, not the time spent on disk and in the callback.
            watch.pauseReceiveTimer();
            // All that is available is one piece (at most the read buffer), written in slices.
            qint64 pieceSize = 0;
            for (qint64 size; (size = reply->read(slice.data(), slice.size())) > 0;) {
                check_.add(slice.constData(), size);  // before the bytes are written
                file_.write(slice.constData(), size);
                pieceSize += size;
            }
            bodyReceived += pieceSize;
            received_ += pieceSize;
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
    check_.throwIfTooSlow();
    try {
        watch.throwIfFailed();
        watch.throwIfLengthDiffers(bodyReceived);
        if (total_ >= 0 && received_ < total_) {
            if (!validator_) {
                check_.finish();  // nothing to resume: a signed size says what is missing
            }
            // A range answer may end before the image does; what is missing is asked for again.
            throw watch.failure(
                QStringLiteral("the answer ended at byte %1 of %2").arg(received_).arg(total_));
        }
    } catch (const HttpClientError&) {
        co_return BodyEnd{std::current_exception()};
    }
    co_return BodyEnd{};
}

// Replaces the broken response by one that continues the image or starts it again, or throws
// when the attempt ends: nothing to resume, resumes used up, or an answer that refuses the range.
QCoro::Task<> ImageTransfer::resumeAfter(std::exception_ptr broken) {
    opened_.reply->abort();
    for (;;) {
        const bool nothingWritten = received_ == 0 && !resumed_;
        if (!validator_ || nothingWritten || !budget_.take(received_)) {
            std::rethrow_exception(broken);
        }
        tellResuming(true);
        co_await QCoro::sleepFor(budget_.delay());
        const RequestHeaders headers = validator_->headersFor(received_);
        OpenedReply answer;
        try {
            answer = co_await httpClient().open(finalUrl_, options_, headers, kReadBufferSize);
        } catch (const HttpStatusError&) {
            throw;  // the server answered, and not with the image
        } catch (const HttpClientError&) {
            broken = std::current_exception();  // no answer: the connection is still down
            continue;
        }
        resumed_ = true;
        const ResumeValidator::Verdict verdict =
            validator_->judge(*answer.reply, received_, urlForMessages(finalUrl_));
        opened_ = std::move(answer);
        if (verdict == ResumeValidator::Verdict::Restart) {
            file_.restart();
            check_.restart();
            received_ = 0;
            validator_ = ResumeValidator::of(*opened_.reply);
        }
        tellResuming(false);
        co_return;
    }
}

void ImageTransfer::report() {
    // After a restart the file holds fewer bytes than the callback already heard of; it hears
    // again once the file is past that, so no count is reported twice.
    if (received_ > reported_) {
        reported_ = received_;
        if (onProgress_) {
            onProgress_(received_, total_);
        }
    }
}

void ImageTransfer::tellResuming(bool waiting) {
    if (onResuming_) {
        onResuming_(waiting);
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
