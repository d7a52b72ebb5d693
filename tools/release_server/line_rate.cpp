#include "line_rate.h"

#include <algorithm>
#include <cmath>

namespace qm::tools {

LineRate::LineRate(qint64 bytesPerSecond)
    : bytesPerSecond_(std::max<qint64>(1, bytesPerSecond)),
      // Ten milliseconds of the line at once: smooth enough, and few timer turns.
      burst_(std::max<qint64>(16 * 1024, bytesPerSecond_ / 100)) {
    clock_.start();
}

void LineRate::refill() {
    const qint64 now = clock_.nsecsElapsed();
    available_ = std::min(static_cast<double>(burst_),
                          available_ + static_cast<double>(now - lastNs_) * 1e-9 *
                                           static_cast<double>(bytesPerSecond_));
    lastNs_ = now;
}

qint64 LineRate::take(qint64 wanted) {
    refill();
    const qint64 granted = std::min(wanted, static_cast<qint64>(std::floor(available_)));
    if (granted <= 0) {
        return 0;
    }
    available_ -= static_cast<double>(granted);
    return granted;
}

std::chrono::milliseconds LineRate::untilMore() const {
    const double missing = std::max(1.0, 1024.0 - available_);
    return std::chrono::milliseconds(std::max<qint64>(
        1,
        static_cast<qint64>(std::ceil(missing * 1000.0 / static_cast<double>(bytesPerSecond_)))));
}

}  // namespace qm::tools
