#include "screen/transfer_rate.h"

#include <algorithm>

namespace qm::screen {

void TransferRate::add(qint64 received, std::chrono::milliseconds at) {
    if (!first_) {
        first_ = at;
    }
    samples_.append({received, at});
    // Keep one sample at or before the window's start, so that the window is always spanned.
    while (samples_.size() > 2 && samples_[1].at <= at - window_) {
        samples_.removeFirst();
    }
}

std::optional<double> TransferRate::bytesPerSecond() const {
    if (samples_.size() < 2 || samples_.last().at - *first_ < warmUp_) {
        return std::nullopt;
    }
    const Sample& oldest = samples_.first();
    const Sample& newest = samples_.last();
    const double seconds = std::chrono::duration<double>(newest.at - oldest.at).count();
    if (seconds <= 0) {
        return std::nullopt;
    }
    return std::max<double>(0.0, static_cast<double>(newest.received - oldest.received)) / seconds;
}

void TransferRate::clear() {
    first_.reset();
    samples_.clear();
}

}  // namespace qm::screen
