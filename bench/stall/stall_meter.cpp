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
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
}

void StallMeter::start() {
    longestMs_ = 0;
    lastTurn_ = std::chrono::steady_clock::now();
    timer_.start();
}

double StallMeter::stop() {
    tick();
    timer_.stop();
    return longestMs_;
}

void StallMeter::tick() {
    const auto now = std::chrono::steady_clock::now();
    longestMs_ = std::max(longestMs_, millisecondsBetween(lastTurn_, now));
    lastTurn_ = now;
}

}  // namespace qm::bench
