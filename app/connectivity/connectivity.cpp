/*
 * Decides whether the network is reachable by racing TCP connections. The probe list is parsed
 * into host and port pairs held by a ReachabilityChecker, and each question builds a new
 * ProbeRound whose sockets and timers report through onFailed and settle. The asking coroutine
 * waits for the settled signal and returns the stored verdict, which checkInternetConnection turns
 * into a breadcrumb or an InstallerError. The round needs a running Qt event loop, since its
 * signals and timers arrive through it.
 */
#include "connectivity/connectivity.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <vector>

#include <qcoro/qcorosignal.h>

#include "base/errors.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "settings.h"

namespace qm {
namespace {

constexpr std::chrono::milliseconds kProbeTimeout{10000};

ReachabilityProbe parseProbe(const QString& item) {
    const QString text = item.trimmed();
    // The last colon starts the port: "[::1]:443" gives the host "[::1]", stripped below to "::1",
    // and port 443. Without a colon the whole text becomes the host and the port stays 0, which is
    // refused.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    } else if (host.contains(QLatin1Char(':'))) {
        host.clear();  // an IPv6 address without brackets cannot be told from its port
    }
    bool portOk = false;
    const uint port = colon < 0 ? 0 : text.mid(colon + 1).toUInt(&portOk);
    if (host.isEmpty() || !portOk || port == 0 || port > 65535) {
        throw Error(QStringLiteral("The reachability probe \"%1\" is not host:port").arg(text));
    }
    return {host, static_cast<quint16>(port)};
}

// One round of probes: all start at once; the first connection settles it as reachable, the
// failure of the last outstanding probe settles it as unreachable.
class ProbeRound : public QObject {
    Q_OBJECT
public:
    ProbeRound(const QList<ReachabilityProbe>& probes, std::chrono::milliseconds timeout)
        : _outstanding(probes.size()) {
        _probes.reserve(probes.size());
        for (const ReachabilityProbe& probe : probes) {
            // The handlers find their probe by its position; nothing is removed from _probes, so
            // the index holds for the whole round.
            const qsizetype index = _probes.size();
            Probe& started = _probes.emplace_back();
            started.socket = new QTcpSocket(this);
            started.timer = new QTimer(this);
            started.timer->setSingleShot(true);
            started.timer->setInterval(timeout);
            connect(started.socket, &QTcpSocket::connected, this, [this] { settle(true); });
            connect(started.socket, &QTcpSocket::errorOccurred, this,
                    [this, index] { onFailed(index); });
            connect(started.timer, &QTimer::timeout, this, [this, index] { onFailed(index); });
            started.timer->start();
            started.socket->connectToHost(probe.host, probe.port);
        }
        // Without probes no socket or timer would ever report, so the round settles here and
        // isReachable skips its wait.
        if (_outstanding == 0) {
            settle(false);
        }
    }

    bool isSettled() const { return _settled; }
    bool reachable() const { return _reachable; }

Q_SIGNALS:
    void settled();

private:
    struct Probe {
        QTcpSocket* socket = nullptr;  // owned by the round
        QTimer* timer = nullptr;       // the probe's connect timeout, owned by the round
        bool failed = false;
    };

    void onFailed(qsizetype index) {
        Probe& probe = _probes[index];
        // A probe may report both a timeout and a socket error; counting it once keeps
        // _outstanding equal to the probes still undecided.
        if (_settled || probe.failed) {
            return;
        }
        probe.failed = true;
        probe.timer->stop();
        probe.socket->abort();
        if (--_outstanding == 0) {
            settle(false);
        }
    }

    void settle(bool reachable) {
        if (_settled) {
            return;
        }
        _settled = true;
        _reachable = reachable;
        // The answer is known: close the connected socket at once and abandon the other probes.
        for (Probe& probe : _probes) {
            probe.timer->stop();
            // Disconnected before abort(), so that signals raised by closing no longer reach this
            // round.
            probe.socket->disconnect(this);
            probe.socket->abort();
        }
        Q_EMIT settled();
    }

    std::vector<Probe> _probes;
    qsizetype _outstanding = 0;
    bool _settled = false;
    bool _reachable = false;
};

}  // namespace

QList<ReachabilityProbe> parseReachabilityProbes(const QString& list) {
    QList<ReachabilityProbe> probes;
    // Empty pieces are skipped, so "a:1,,b:2" gives two probes, but a piece of spaces reaches
    // parseProbe and throws.
    for (const QString& item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        probes.append(parseProbe(item));
    }
    return probes;
}

ReachabilityChecker::ReachabilityChecker(QList<ReachabilityProbe> probes,
                                         std::chrono::milliseconds connectTimeout)
    : _probes(std::move(probes)), _connectTimeout(connectTimeout) {}

QCoro::Task<bool> ReachabilityChecker::isReachable() const {
    ProbeRound round(_probes, _connectTimeout);
    if (!round.isSettled()) {
        // The signal cannot slip by between the check and this wait, because no events are
        // processed in between.
        co_await qCoro(&round, &ProbeRound::settled);
    }
    co_return round.reachable();
}

ReachabilityChecker& reachabilityChecker() {
    // If the list cannot be parsed, the exception leaves the static unset and the next call tries
    // again.
    static ReachabilityChecker checker(
        parseReachabilityProbes(QString::fromUtf8(settings::reachabilityProbes)), kProbeTimeout);
    return checker;
}

QCoro::Task<> checkInternetConnection() {
    co_await checkInternetConnection(reachabilityChecker());
}

// The checker is taken by value so that the suspended coroutine holds its own copy, whatever
// happens to the caller's.
QCoro::Task<> checkInternetConnection(ReachabilityChecker checker) {
    const bool reachable = co_await checker.isReachable();
    if (!reachable) {
        throw InstallerError(QString::fromUtf8(networkErrorMarker));
    }
    crash::addBreadcrumb(breadcrumbs::internetConnectionVerified());
}

}  // namespace qm

#include "connectivity.moc"
