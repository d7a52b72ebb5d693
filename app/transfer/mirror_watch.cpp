/*
 * Judges one answer by its rate and by a deadline. Received bytes are added to a ring of time
 * buckets, and check() first looks at the deadline, then sums the ring and throws when the sum is
 * below the minimum. The ring takes its times from the caller, while MirrorWatch supplies them
 * from a clock started in its constructor.
 */
#include "transfer/mirror_watch.h"

#include <algorithm>
#include <numeric>

#include "base/errors.h"
#include "http/http_client.h"

namespace qm {

namespace {

// The deadline is looked at this often even when the rate rule has longer buckets.
constexpr std::chrono::milliseconds kLongestTick{250};

}  // namespace

// The length is at least 1 ms, since bucketAt() divides by it: a window of 30000 ms gives 1000 ms,
// one of 20 ms gives 1 rather than 0.
RateWindow::RateWindow(MinimumRate rate)
    : _rate(rate),
      _bucketLength(
          std::max<std::chrono::milliseconds::rep>(1, rate.window.count() / bucketCount)) {}

qint64 RateWindow::bucketAt(std::chrono::milliseconds now) const {
    return now.count() / _bucketLength.count();
}

// Slots are reused, so those entered since the last count are zeroed first. From bucket 5 to 8
// that clears 6, 7 and 8; from 5 to 100 it clears 71 to 100, each slot once.
void RateWindow::count(qint64 bytes, std::chrono::milliseconds now) {
    const qint64 bucket = bucketAt(now);
    // Buckets skipped since the last count held nothing.
    for (qint64 b = std::max(_lastBucket + 1, bucket - bucketCount + 1); b <= bucket; ++b) {
        _buckets[static_cast<std::size_t>(b % bucketCount)] = 0;
    }
    _lastBucket = std::max(_lastBucket, bucket);
    _buckets[static_cast<std::size_t>(bucket % bucketCount)] += bytes;
}

QString RateWindow::tooSlowAt(std::chrono::milliseconds now) {
    // Counting nothing still clears the expired buckets, so a stalled transfer does not live on
    // old bytes.
    count(0, now);
    if (now < _rate.window) {
        return {};
    }
    const qint64 inWindow = std::accumulate(_buckets.begin(), _buckets.end(), qint64{0});
    if (inWindow >= _rate.minimumBytes) {
        return {};
    }
    return QStringLiteral(
               "the transfer is too slow: %1 bytes in the last %2 ms, fewer than the %3 bytes "
               "required")
        .arg(inWindow)
        .arg(_rate.window.count())
        .arg(_rate.minimumBytes);
}

MirrorWatch::MirrorWatch(const SlowMirrorGuard& guard, const QUrl& url)
    : _deadline(guard.deadline), _url(url) {
    if (guard.minimumRate) {
        _rate.emplace(*guard.minimumRate);
    }
    _clock.start();
}

std::chrono::milliseconds MirrorWatch::tickInterval() const {
    return _rate ? std::min(_rate->bucketLength(), kLongestTick) : kLongestTick;
}

void MirrorWatch::count(qint64 bytes) {
    if (_rate) {
        _rate->count(bytes, std::chrono::milliseconds(_clock.elapsed()));
    }
}

void MirrorWatch::checkDeadline() const {
    if (_deadline && std::chrono::steady_clock::now() >= *_deadline) {
        throw HttpClientError(
            QStringLiteral("GET %1 failed: the update did not finish in the time it was given")
                .arg(urlForMessages(_url)));
    }
}

void MirrorWatch::check() {
    checkDeadline();
    if (_rate) {
        if (const QString tooSlow = _rate->tooSlowAt(std::chrono::milliseconds(_clock.elapsed()));
            !tooSlow.isEmpty()) {
            throw HttpClientError(
                QStringLiteral("GET %1 failed: %2").arg(urlForMessages(_url), tooSlow));
        }
    }
}

}  // namespace qm
