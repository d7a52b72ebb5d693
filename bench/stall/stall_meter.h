// Measures how long the event loop goes without a turn: a 1 ms precise timer notes the time of
// every tick, and the longest gap between two ticks is the longest stall. An idle loop shows
// about the timer's own 1 ms; anything that blocks the loop shows as a longer gap.
#pragma once

#include <QTimer>
#include <chrono>

namespace qm::bench {

class StallMeter {
public:
    StallMeter();

    // Starts (or restarts) measuring from now.
    void start();
    // Stops measuring; returns the longest gap in milliseconds, counting the time from the
    // last tick to now as a gap too.
    double stop();

private:
    void tick();

    QTimer _timer;
    std::chrono::steady_clock::time_point _lastTurn;
    double _longestMs = 0;
};

}  // namespace qm::bench
