// The connectivity check with probes on the loopback interface only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "connectivity/connectivity.h"
#include "settings.h"
#include "support/crash_trail.h"
#include "support/outcome.h"

namespace qm {
namespace {

using test::failureOf;
using test::outcomeOf;

// For the tests whose probes are answered at once on loopback, or which have to sit out the whole
// timeout.
constexpr std::chrono::milliseconds kShortTimeout{500};

// A loopback port on which nothing listens: connections to it are refused at once.
quint16 closedPort() {
    // Port 0 lets the system pick a free port. It has to be read before close(), as serverPort()
    // returns 0 once the server has stopped listening.
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// A listener whose accept queue is full and never drained: the kernel drops further connection
// attempts silently, as a filtered address on the internet would.
class SilentListener {
public:
    // Binds to a port of the kernel's choice, then connects clients until one gets stuck. A test
    // should assert isFull() before it relies on the port being silent.
    SilentListener() {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(::bind(_listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        // Even with a backlog of 0 Linux lets a connection through, so the queue is filled by
        // trying and not by counting.
        EXPECT_EQ(::listen(_listener, 0), 0);
        // The address was bound with port 0; this fills in the real port, which the clients below
        // also need to connect.
        EXPECT_EQ(::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        _port = ntohs(address.sin_port);
        // Fill the queue: stop at the first client whose handshake does not complete.
        for (int i = 0; i < 16; ++i) {
            // Non-blocking, so that connect() returns at once and the poll below decides how long
            // to wait.
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            _clients.push_back(client);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            // POLLOUT is reported once the connection is made or has failed. No event within 300
            // ms therefore means the handshake is still pending, so the queue is full.
            pollfd waiting{client, POLLOUT, 0};
            if (::poll(&waiting, 1, 300) == 0) {
                _full = true;
                break;
            }
        }
    }
    ~SilentListener() {
        for (const int client : _clients) {
            ::close(client);
        }
        ::close(_listener);
    }
    quint16 port() const { return _port; }
    bool isFull() const { return _full; }

private:
    int _listener = -1;
    quint16 _port = 0;
    // Stays false when all 16 clients got an answer, in which case the port is not known to be
    // silent.
    bool _full = false;
    // Held open until the destructor; when the queue is full, the last one is the client whose
    // handshake was left pending.
    std::vector<int> _clients;
};

// A numeric address, so no name has to be resolved.
ReachabilityProbe loopback(quint16 port) {
    return {QStringLiteral("127.0.0.1"), port};
}

// Parses the list from the settings themselves, so a malformed entry there fails this test.
TEST(ReachabilityProbes, BuildListHasTheSixResolversOnPort53) {
    const QList<ReachabilityProbe> probes =
        parseReachabilityProbes(QString::fromUtf8(settings::reachabilityProbes));
    ASSERT_EQ(probes.size(), 6);
    for (const ReachabilityProbe& probe : probes) {
        // A leading bracket would mean that an IPv6 host kept the brackets that only separate it
        // from its port.
        EXPECT_FALSE(probe.host.startsWith(u'['));
    }
}

// text is a whole probe list; valid tells whether it must parse or throw Error.
struct ParseCase {
    const char* text;
    bool valid;
};

class ProbeListParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ProbeListParsing, AcceptsHostPortWithBracketedIpv6Only) {
    if (GetParam().valid) {
        EXPECT_NO_THROW(parseReachabilityProbes(QString::fromUtf8(GetParam().text)));
    } else {
        EXPECT_THROW(parseReachabilityProbes(QString::fromUtf8(GetParam().text)), Error);
    }
}

// The first case also shows that a space after the comma is allowed. Without brackets, the end of
// 2606:4700:4700::1111:53 could be a port or one more group of the address, so it is refused. The
// ports 0 and 65536 lie just outside the usable range of 1 to 65535, and "[]" leaves no host.
INSTANTIATE_TEST_SUITE_P(Cases, ProbeListParsing,
                         ::testing::Values(ParseCase{"1.1.1.1:53, [2606:4700:4700::1111]:53", true},
                                           ParseCase{"resolver.example:53", true},
                                           ParseCase{"2606:4700:4700::1111:53", false},
                                           ParseCase{"1.1.1.1", false},
                                           ParseCase{"1.1.1.1:0", false},
                                           ParseCase{"1.1.1.1:65536", false},
                                           ParseCase{"[]:53", false}));

TEST(ReachabilityProbes, BracketsAreStrippedFromIpv6Hosts) {
    EXPECT_EQ(parseReachabilityProbes(QStringLiteral("[::1]:53,127.0.0.1:8053")),
              (QList<ReachabilityProbe>{{QStringLiteral("::1"), 53},
                                        {QStringLiteral("127.0.0.1"), 8053}}));
}

// Whether ::1 refuses the connection or the machine has no IPv6 at all, that probe fails, so the
// expected answer is the same.
TEST(Reachability, EveryProbeRefusedIsNo) {
    const ReachabilityChecker checker(
        {loopback(closedPort()), loopback(closedPort()), {QStringLiteral("::1"), closedPort()}},
        std::chrono::seconds(10));
    const auto outcome = outcomeOf(checker.isReachable());
    ASSERT_FALSE(outcome.failure);
    // The value is read only after the assertion above has ruled out a failure.
    EXPECT_FALSE(*outcome.value);
}

// The only probe is never answered, so nothing but the 500 ms timeout can settle the question.
// Running out of time must give the answer no, not an error.
TEST(Reachability, ProbesThatAreSilentlyDroppedAreNoAfterTheTimeout) {
    SilentListener silent;
    ASSERT_TRUE(silent.isFull());
    const ReachabilityChecker checker({loopback(silent.port())}, kShortTimeout);
    const auto outcome = outcomeOf(checker.isReachable());
    ASSERT_FALSE(outcome.failure);
    EXPECT_FALSE(*outcome.value);
}

// The listening probe stands last, behind a failing and a silent one, so the answer may depend
// neither on the order of the probes nor on waiting for all of them.
TEST(Reachability, OneListeningProbeAmongFailingOnesIsYesAndIsClosedAtOnce) {
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    SilentListener silent;
    // IPv6 unreachable (closed port on ::1) but IPv4 up.
    const ReachabilityChecker checker({{QStringLiteral("::1"), closedPort()},
                                       loopback(silent.port()),
                                       loopback(listening.serverPort())},
                                      std::chrono::seconds(30));
    const auto outcome = outcomeOf(checker.isReachable());
    ASSERT_FALSE(outcome.failure);
    EXPECT_TRUE(*outcome.value);  // long before the silent probe's 30 s

    // The connection may have been taken in while the check ran; waitForNewConnection() alone
    // would then wait for another one.
    ASSERT_TRUE(listening.hasPendingConnections() || listening.waitForNewConnection(5000));
    // The socket is a child of the server. This pointer is declared later and so deletes it first,
    // which also removes it from the server's children.
    std::unique_ptr<QTcpSocket> accepted(listening.nextPendingConnection());
    // waitForDisconnected() returns false on a socket that is already disconnected, so it is
    // called only while the connection still stands.
    if (accepted->state() == QAbstractSocket::ConnectedState) {
        EXPECT_TRUE(accepted->waitForDisconnected(5000));  // the probe hung up
    }
}

// One checker is asked twice, and the listener is destroyed in between. An answer remembered from
// the first call would make the second one yes.
TEST(Reachability, EveryQuestionProbesAfresh) {
    auto listening = std::make_unique<QTcpServer>();
    ASSERT_TRUE(listening->listen(QHostAddress::LocalHost, 0));
    const ReachabilityChecker checker({loopback(listening->serverPort())}, kShortTimeout);
    EXPECT_TRUE(*outcomeOf(checker.isReachable()).value);
    listening.reset();
    EXPECT_FALSE(*outcomeOf(checker.isReachable()).value);
}

// The text must equal the marker exactly, with no detail added, and the failed check leaves no
// breadcrumb.
TEST(CheckInternetConnection, NoConnectivityIsTheBareNetworkMarker) {
    test::CrashTrail trail;
    const auto failure = failureOf(
        checkInternetConnection(ReachabilityChecker({loopback(closedPort())}, kShortTimeout)));
    ASSERT_TRUE(failure.is<InstallerError>());
    EXPECT_EQ(failure.text(), QString::fromUtf8(networkErrorMarker));
    EXPECT_TRUE(trail.newBreadcrumbs().isEmpty());
}

// Success is the absence of a failure, so the breadcrumb is the only trace that the check ran.
TEST(CheckInternetConnection, ConnectivityLeavesOneBreadcrumb) {
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    test::CrashTrail trail;
    const auto failure = failureOf(checkInternetConnection(
        ReachabilityChecker({loopback(listening.serverPort())}, kShortTimeout)));
    EXPECT_FALSE(failure) << failure.text().toStdString();
    EXPECT_EQ(trail.newBreadcrumbs(), QStringList{QStringLiteral("Internet connection verified")});
}

}  // namespace
}  // namespace qm
