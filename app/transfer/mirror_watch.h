// Guards against a slow mirror: the rate rule (a minimum number of bytes in every window of
// time, from the first full window on) and a deadline for a whole piece of work. A MirrorWatch
// applies both to one answer on a transfer lane's thread: the body handler counts bytes, a tick
// handler calls check().
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <array>
#include <chrono>
#include <optional>

namespace qm {

// The limit on connecting and the TLS handshake for a mirror held to the guards (the image, and
// the manifest of a signed build): a mirror that accepts the connection and never finishes the
// handshake would otherwise hold the transfer before its receive timeout starts.
inline constexpr std::chrono::milliseconds mirrorConnectLimit{30000};

struct MinimumRate {
    qint64 minimumBytes = 64 * 1024;
    std::chrono::milliseconds window{30000};
};

// The rate rule on times the caller gives (milliseconds since the transfer started): the bytes of
// the last window are kept in bucketCount buckets of window / bucketCount each; the last
// bucketCount of them, the current one included, are the window.
class RateWindow {
public:
    explicit RateWindow(MinimumRate rate);

    std::chrono::milliseconds bucketLength() const { return _bucketLength; }
    // Counts bytes received at now.
    void count(qint64 bytes, std::chrono::milliseconds now);
    // Why the transfer is too slow at now: fewer than minimumBytes within the window that ends
    // at now. Empty before the first full window and while the rate holds.
    QString tooSlowAt(std::chrono::milliseconds now);

private:
    static constexpr int bucketCount = 30;
    qint64 bucketAt(std::chrono::milliseconds now) const;

    MinimumRate _rate;
    std::chrono::milliseconds _bucketLength;
    std::array<qint64, bucketCount> _buckets{};
    qint64 _lastBucket = 0;
};

// What slows a mirror down may not hold the installer up for ever.
struct SlowMirrorGuard {
    std::optional<MinimumRate> minimumRate;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

class MirrorWatch {
public:
    // url names the fetch in the failure texts.
    MirrorWatch(const SlowMirrorGuard& guard, const QUrl& url);

    bool active() const { return _rate.has_value() || _deadline.has_value(); }
    // How often check() is to be called.
    std::chrono::milliseconds tickInterval() const;
    void count(qint64 bytes);
    // Throws HttpClientError once the answer is too slow or the deadline has passed.
    void check();
    // Throws HttpClientError once the deadline has passed.
    void checkDeadline() const;

private:
    std::optional<RateWindow> _rate;
    std::optional<std::chrono::steady_clock::time_point> _deadline;
    QUrl _url;
    QElapsedTimer _clock;
};

}  // namespace qm
