/*
 * Checks a download while it streams: each slice is counted for the rate and, when a signed size
 * and digest are expected, held to that size and hashed. A failure of content is thrown straight
 * from the call that finds it. Slowness is found by a timer instead, so it is stored as text, the
 * transfer is aborted, and throwIfTooSlow() raises it in the reader.
 */
#include "utils/download_check.h"

#include <openssl/evp.h>

#include <numeric>

#include "utils/errors.h"

namespace qm {

struct DownloadCheck::Hash {
    Hash() : context(EVP_MD_CTX_new()) { reset(); }
    ~Hash() { EVP_MD_CTX_free(context); }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    // Also needed after final(), which ends the digest: the context takes no more data until it is
    // initialised again.
    void reset() {
        if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
            throw HttpClientError(QStringLiteral("cannot compute the image's SHA-256 digest"));
        }
    }
    void update(const char* data, qint64 size) {
        EVP_DigestUpdate(context, data, static_cast<std::size_t>(size));
    }
    QByteArray final() {
        QByteArray digest(EVP_MAX_MD_SIZE, '\0');
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, reinterpret_cast<unsigned char*>(digest.data()), &length);
        // The buffer has room for the longest digest OpenSSL knows; SHA-256 fills 32 bytes, and
        // the comparison with the signed digest needs exactly those.
        digest.resize(length);
        return digest;
    }

    EVP_MD_CTX* context;
};

// The lower limit of 1 ms keeps bucketAt() from dividing by zero when the window has fewer
// milliseconds than there are buckets.
RateWindow::RateWindow(MinimumRate rate)
    : rate_(rate),
      bucketLength_(
          std::max<std::chrono::milliseconds::rep>(1, rate.window.count() / bucketCount)) {}

qint64 RateWindow::bucketAt(std::chrono::milliseconds now) const {
    return now.count() / bucketLength_.count();
}

void RateWindow::count(qint64 bytes, std::chrono::milliseconds now) {
    // The buckets form a ring, so a slot is cleared before its reuse. If bucketCount were 10,
    // going from bucket 3 to 6 would clear 4 to 6, and a jump to 50 would clear just 41 to 50, the
    // whole ring once.
    const qint64 bucket = bucketAt(now);
    // Buckets skipped since the last count held nothing.
    for (qint64 b = std::max(lastBucket_ + 1, bucket - bucketCount + 1); b <= bucket; ++b) {
        buckets_[static_cast<std::size_t>(b % bucketCount)] = 0;
    }
    lastBucket_ = std::max(lastBucket_, bucket);
    buckets_[static_cast<std::size_t>(bucket % bucketCount)] += bytes;
}

QString RateWindow::tooSlowAt(std::chrono::milliseconds now) {
    // Counting nothing still clears the buckets that passed in silence; without it a stalled
    // transfer would keep its old bytes in the sum.
    count(0, now);
    // No verdict before one full window has passed, as a shorter span could not fairly be held to
    // minimumBytes.
    if (now < rate_.window) {
        return {};
    }
    const qint64 inWindow = std::accumulate(buckets_.begin(), buckets_.end(), qint64{0});
    if (inWindow >= rate_.minimumBytes) {
        return {};
    }
    return QStringLiteral(
               "the transfer is too slow: %1 bytes in the last %2 ms, fewer than the %3 bytes "
               "required")
        .arg(inWindow)
        .arg(rate_.window.count())
        .arg(rate_.minimumBytes);
}

DownloadCheck::DownloadCheck(std::optional<ExpectedContent> expected,
                             std::optional<MinimumRate> rate, std::function<void()> abortTransfer)
    : expected_(std::move(expected)), abortTransfer_(std::move(abortTransfer)) {
    if (expected_) {
        hash_ = std::make_unique<Hash>();
    }
    if (rate) {
        rateWindow_.emplace(*rate);
        clock_.start();
        rateTimer_.setInterval(rateWindow_->bucketLength());
        QObject::connect(&rateTimer_, &QTimer::timeout, [this] { checkRate(); });
        rateTimer_.start();
    }
}

DownloadCheck::~DownloadCheck() = default;

// A negative length means none was declared: it is accepted, and the signed size becomes the
// total.
qint64 DownloadCheck::expectLength(qint64 declared) const {
    if (!expected_) {
        return declared;
    }
    if (declared >= 0 && declared != expected_->size) {
        throw HttpClientError(
            QStringLiteral("the server announces %1 bytes, but the signed image size is %2 bytes")
                .arg(declared)
                .arg(expected_->size));
    }
    return expected_->size;
}

void DownloadCheck::add(const char* data, qint64 size) {
    if (rateWindow_) {
        rateWindow_->count(size, elapsed());
    }
    if (!expected_) {
        return;
    }
    // Checked before hashing, so received_ never exceeds the signed size: at 90 of 100 bytes a
    // slice of 11 is refused, while 10 completes the image.
    if (size > expected_->size - received_) {
        throw HttpClientError(
            QStringLiteral("the server sends more than the signed image size of %1 bytes")
                .arg(expected_->size));
    }
    hash_->update(data, size);
    received_ += size;
    if (received_ < expected_->size) {
        return;
    }
    // Complete: what follows (the installation, inside the progress callback) is no transfer time.
    rateTimer_.stop();
    if (hash_->final() != expected_->sha256) {
        throw HttpClientError(
            QStringLiteral("the image's SHA-256 digest is not the signed one (%1)")
                .arg(QString::fromLatin1(expected_->sha256.toHex())));
    }
}

// The rate window and its clock run on, since they judge the transfer across responses and not the
// content of one.
void DownloadCheck::restart() {
    received_ = 0;
    if (hash_) {
        hash_->reset();
    }
}

void DownloadCheck::finish() {
    if (expected_ && received_ != expected_->size) {
        throw HttpClientError(
            QStringLiteral("the body ended after %1 of the signed image size of %2 bytes")
                .arg(received_)
                .arg(expected_->size));
    }
    // An empty image never reached add()'s comparison.
    if (expected_ && expected_->size == 0 && hash_->final() != expected_->sha256) {
        throw HttpClientError(QStringLiteral("the image's SHA-256 digest is not the signed one"));
    }
}

// The reader calls this before looking at the network failure, so the abort made by checkRate() is
// reported as slowness and not resumed.
void DownloadCheck::throwIfTooSlow() const {
    if (!tooSlow_.isEmpty()) {
        throw HttpClientError(tooSlow_);
    }
}

std::chrono::milliseconds DownloadCheck::elapsed() const {
    return std::chrono::milliseconds(clock_.elapsed());
}

void DownloadCheck::checkRate() {
    if (!tooSlow_.isEmpty()) {
        return;
    }
    tooSlow_ = rateWindow_->tooSlowAt(elapsed());
    if (tooSlow_.isEmpty()) {
        return;
    }
    rateTimer_.stop();
    // With rateTimer_ as its context, the queued call is dropped if this check is destroyed first.
    if (abortTransfer_) {
        // Queued: the abort resumes the download at once, which may end it and destroy this
        // check while its timer is still delivering the timeout.
        QTimer::singleShot(0, &rateTimer_, abortTransfer_);
    }
}

}  // namespace qm
