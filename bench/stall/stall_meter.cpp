/*
 * Each timer turn runs tick(), which folds the time since the previous turn into a running
 * maximum. start() resets both values, and stop() ends with that maximum.
 */
#include "stall_meter.h"

#include <algorithm>

namespace qm::bench {

namespace {

double millisecondsBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

StallMeter::StallMeter() {
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(1);
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { tick(); });
}

void StallMeter::start() {
    _longestMs = 0;
    // Set before the timer runs, so a gap from an earlier run is not counted.
    _lastTurn = std::chrono::steady_clock::now();
    _timer.start();
}

double StallMeter::stop() {
    tick();
    _timer.stop();
    return _longestMs;
}

void StallMeter::tick() {
    const auto now = std::chrono::steady_clock::now();
    _longestMs = std::max(_longestMs, millisecondsBetween(_lastTurn, now));
    _lastTurn = now;
}

}  // namespace qm::bench
