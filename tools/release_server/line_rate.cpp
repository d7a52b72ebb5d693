/*
 * Meters bytes with a token bucket: credit grows with elapsed time, is capped at one burst and is
 * spent by each grant. take() refills first; untilMore() only reads the credit the last take()
 * left.
 */
#include "line_rate.h"

#include <algorithm>
#include <cmath>

namespace qm::tools {

LineRate::LineRate(qint64 bytesPerSecond)
    : _bytesPerSecond(std::max<qint64>(1, bytesPerSecond)),
      // Ten milliseconds of the line at once: smooth enough, and few timer turns.
      _burst(std::max<qint64>(16 * 1024, _bytesPerSecond / 100)) {
    _clock.start();
}

void LineRate::refill() {
    const qint64 now = _clock.nsecsElapsed();
    _available = std::min(static_cast<double>(_burst),
                          _available + static_cast<double>(now - _lastNs) * 1e-9 *
                                           static_cast<double>(_bytesPerSecond));
    _lastNs = now;
}

qint64 LineRate::take(qint64 wanted) {
    refill();
    const qint64 granted = std::min(wanted, static_cast<qint64>(std::floor(_available)));
    if (granted <= 0) {
        return 0;
    }
    _available -= static_cast<double>(granted);
    return granted;
}

std::chrono::milliseconds LineRate::untilMore() const {
    // Waits for 1 KiB of credit rather than a single byte. With none left at 12500000 bytes per
    // second, 0.08 ms rounds up to 1 ms.
    const double missing = std::max(1.0, 1024.0 - _available);
    return std::chrono::milliseconds(std::max<qint64>(
        1,
        static_cast<qint64>(std::ceil(missing * 1000.0 / static_cast<double>(_bytesPerSecond)))));
}

}  // namespace qm::tools
