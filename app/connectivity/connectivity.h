// The connectivity check that opens every installation attempt.
//
// Contract
// - A ReachabilityChecker holds a list of TCP probes ("host:port", IPv6 hosts in brackets) and a
//   connect timeout per probe. isReachable() starts every probe at once and answers true as soon
//   as one connects (that socket is closed at once, the others are abandoned), false when the last
//   outstanding probe has failed or timed out. It remembers nothing between questions.
// - reachabilityChecker() is the process's checker, created on first use from the build's probe
//   list with a 10 s timeout.
// - checkInternetConnection() completes after adding the breadcrumb "Internet connection verified"
//   when reachable, and otherwise throws InstallerError(networkErrorMarker).
#pragma once

#include <QList>
#include <QString>
#include <chrono>

#include <qcoro/qcorotask.h>

namespace qm {

struct ReachabilityProbe {
    QString host;  // an address or host name, without brackets
    quint16 port = 0;

    friend bool operator==(const ReachabilityProbe&, const ReachabilityProbe&) = default;
};

// Parses "host:port" items separated by commas; IPv6 hosts are written in brackets. Throws Error
// on an item it cannot read.
QList<ReachabilityProbe> parseReachabilityProbes(const QString& list);

class ReachabilityChecker {
public:
    ReachabilityChecker(QList<ReachabilityProbe> probes, std::chrono::milliseconds connectTimeout);

    QCoro::Task<bool> isReachable() const;

private:
    QList<ReachabilityProbe> _probes;
    std::chrono::milliseconds _connectTimeout;
};

ReachabilityChecker& reachabilityChecker();

QCoro::Task<> checkInternetConnection();
// The same check with a given checker (tests use their own probes and timeout).
QCoro::Task<> checkInternetConnection(ReachabilityChecker checker);

}  // namespace qm
