// The download's speed, smoothed over the last few seconds of progress reports.
#pragma once

#include <QList>
#include <QtGlobal>
#include <chrono>
#include <optional>

namespace qm::screen {

class TransferRate {
public:
    // window: how far back the speed looks; warmUp: how long the first report must lie back
    // before there is a speed at all.
    explicit TransferRate(std::chrono::milliseconds window = std::chrono::seconds(5),
                          std::chrono::milliseconds warmUp = std::chrono::seconds(1))
        : _window(window), _warmUp(warmUp) {}

    // received bytes in the file at time at (from any fixed start); times do not go back.
    void add(qint64 received, std::chrono::milliseconds at);
    // Bytes per second over the window up to the last report; empty during the warm-up.
    std::optional<double> bytesPerSecond() const;
    void clear();

private:
    struct Sample {
        qint64 received;
        std::chrono::milliseconds at;
    };
    std::chrono::milliseconds _window;
    std::chrono::milliseconds _warmUp;
    std::optional<std::chrono::milliseconds> _first;
    QList<Sample> _samples;
};

}  // namespace qm::screen
