// A line of limited speed shared by every connection of the release server, so that a bench can
// time a download as over a real line (100 Mbit/s) instead of loopback.
#pragma once

#include <QElapsedTimer>
#include <QtGlobal>
#include <chrono>

namespace qm::tools {

class LineRate {
public:
    explicit LineRate(qint64 bytesPerSecond);

    // How many of wanted bytes may be sent now (0 to wanted); they are counted as sent.
    qint64 take(qint64 wanted);
    // How long until more may be sent.
    std::chrono::milliseconds untilMore() const;

private:
    void refill();

    qint64 _bytesPerSecond;
    qint64 _burst;
    double _available = 0;
    QElapsedTimer _clock;
    qint64 _lastNs = 0;
};

}  // namespace qm::tools
