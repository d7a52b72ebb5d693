// What a download of a signed image must satisfy while it runs: exactly the signed size, the
// signed SHA-256, and a minimum rate of transfer.
//
// Contract
// - expectLength(declared): a declared length (the whole image's, -1 when none) that differs from
//   the signed size throws at once, before the caller writes anything. It answers the total to
//   report: the signed size when there is one (also when the server declares none), else
//   declared.
// - countReceived(size) counts bytes for the rate rule as they arrive, on the thread that also
//   calls checkRate(); add() may run on another thread.
// - add(data, size) is called for each slice before it is written: a slice that would take the
//   count past the signed size throws and is not to be written. The digest is computed on the way
//   (OpenSSL, incrementally); the slice that completes the size is compared at once and throws on
//   a wrong digest, so the caller's progress report of received == total never sees a wrong
//   image.
// - finish() at the end of the body throws when fewer bytes than the signed size arrived.
// - restart() forgets the bytes counted so far, for a transfer that starts again from zero.
// - The rate rule: the transfer calls checkRate() every rateCheckInterval() while it runs, on the
//   thread that calls countReceived(); from the first full window on, fewer than minimumBytes
//   within the last window throws. Once the signed size has arrived the rule no longer applies.
// - Every failure is an HttpClientError (network error, Retry) whose text says size, digest or
//   rate. Without an expectation (or rate) the corresponding checks do nothing.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "base/sha256.h"
#include "transfer/mirror_watch.h"

namespace qm {

struct ExpectedContent {
    qint64 size = 0;
    QByteArray sha256;  // 32 raw bytes
};

class DownloadCheck {
public:
    DownloadCheck(std::optional<ExpectedContent> expected, std::optional<MinimumRate> rate);
    DownloadCheck(const DownloadCheck&) = delete;
    DownloadCheck& operator=(const DownloadCheck&) = delete;
    ~DownloadCheck();

    qint64 expectLength(qint64 declared) const;
    void countReceived(qint64 size);
    void add(const char* data, qint64 size);
    void restart();
    void finish();
    // Zero without a rate rule.
    std::chrono::milliseconds rateCheckInterval() const;
    void checkRate();

private:
    std::chrono::milliseconds elapsed() const;

    std::optional<ExpectedContent> _expected;
    qint64 _received = 0;
    std::unique_ptr<Sha256> _hash;
    std::atomic<bool> _complete{false};

    // The rate rule runs on the monotonic clock, checked once per bucket.
    std::optional<RateWindow> _rateWindow;
    QElapsedTimer _clock;
};

}  // namespace qm
