/*
 * Estimates speed from the oldest and newest of the kept reports. add() drops reports that the
 * window no longer needs, and clear() also restarts the warm-up.
 */
#include "screen/transfer_rate.h"

#include <algorithm>

namespace qm::screen {

void TransferRate::add(qint64 received, std::chrono::milliseconds at) {
    if (!_first) {
        _first = at;
    }
    _samples.append({received, at});
    // Keep one sample at or before the window's start, so that the window is always spanned.
    while (_samples.size() > 2 && _samples[1].at <= at - _window) {
        _samples.removeFirst();
    }
}

std::optional<double> TransferRate::bytesPerSecond() const {
    if (_samples.size() < 2 || _samples.last().at - *_first < _warmUp) {
        return std::nullopt;
    }
    const Sample& oldest = _samples.first();
    const Sample& newest = _samples.last();
    const double seconds = std::chrono::duration<double>(newest.at - oldest.at).count();
    // Two reports can carry the same time, which would divide by zero.
    if (seconds <= 0) {
        return std::nullopt;
    }
    return std::max<double>(0.0, static_cast<double>(newest.received - oldest.received)) / seconds;
}

void TransferRate::clear() {
    _first.reset();
    _samples.clear();
}

}  // namespace qm::screen
