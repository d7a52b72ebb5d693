// The image download's routes to the server on a transfer lane: HTTPS with the trusted roots,
// proxies from the environment as curl takes them, and a server that never finishes the
// handshake.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

#include "base/errors.h"
#include "connect_proxy.h"
#include "download/download.h"
#include "release_server.h"
#include "support/environment_override.h"
#include "support/outcome.h"
#include "support/test_ca.h"

namespace qm {
namespace {

using test::ConnectProxy;
using test::EnvironmentOverride;
using test::failureOf;

const RequestOptions kShortTimeouts{std::chrono::milliseconds(2000),
                                    std::chrono::milliseconds(2000)};

// None leaves https_proxy as the environment has it; Tunnel and Refuses start a ConnectProxy in
// that mode; Down names a port where nothing listens any more.
enum class Proxy { None, Tunnel, Refuses, Down };

struct RouteCase {
    const char* name;
    bool trustedServer;  // the server's certificate comes from a root the installer trusts
    Proxy proxy;
    bool noProxyForLocalhost;  // no_proxy names 127.0.0.1
    bool completes;
    // Stays 0 for Proxy::Down, where no proxy object exists to count them.
    int tunnelsAsked;         // CONNECTs the proxy must have seen
    const char* reason = "";  // part of the error text when it fails
};

class Routes : public ::testing::TestWithParam<RouteCase> {
protected:
    // One authority serves all the cases, since it is made a default root once for the suite; each
    // case then chooses whether its server's certificate comes from it.
    static void SetUpTestSuite() {
        trusted = new test::TestCa;
        trusted->trustByDefault();
    }
    static void TearDownTestSuite() { delete trusted; }

    static inline test::TestCa* trusted = nullptr;
};

TEST_P(Routes, ReachTheServerOrFailWithoutAFile) {
    const RouteCase& c = GetParam();
    // Made afresh and never passed to trustByDefault(), so a certificate from it must fail the
    // check.
    const test::TestCa stranger;  // trusted by nobody
    const test::TestCa& authority = c.trustedServer ? *trusted : stranger;
    tools::ReleaseServer server;
    server.enableTls(authority.serverCertificate(), authority.serverKey());
    ASSERT_TRUE(server.start());

    std::unique_ptr<ConnectProxy> proxy;
    QByteArray proxyAddress;
    if (c.proxy == Proxy::Tunnel || c.proxy == Proxy::Refuses) {
        proxy = std::make_unique<ConnectProxy>(
            c.proxy == Proxy::Tunnel ? ConnectProxy::Mode::Tunnel : ConnectProxy::Mode::Refuse);
        ASSERT_TRUE(proxy->start());
        proxyAddress = proxy->address();
    } else if (c.proxy == Proxy::Down) {
        // Listening first gets a port number from the system; the server is destroyed at the end
        // of this block, which closes the port, so a connection to it is refused.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        proxyAddress = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
    }
    // Declared at this level, not inside the if, so that the overrides live until the download has
    // ended.
    std::optional<EnvironmentOverride> httpsProxy;
    std::optional<EnvironmentOverride> noProxy;
    if (!proxyAddress.isEmpty()) {
        httpsProxy.emplace("https_proxy", proxyAddress.toStdString());
    }
    noProxy.emplace("no_proxy", c.noProxyForLocalhost ? "127.0.0.1" : "");

    QTemporaryDir dir;
    const QString savePath = dir.path() + QStringLiteral("/image.dmg");
    const auto failure = failureOf(
        downloadFile(server.baseUrl().toString() + QStringLiteral("/bytes/300000"), savePath, {},
                     kShortTimeouts, ResumeOptions{0, std::chrono::milliseconds(10), 64 * 1024}));

    if (c.completes) {
        EXPECT_FALSE(failure) << failure.text().toStdString();
        EXPECT_EQ(QFileInfo(savePath).size(), 300000);
    } else {
        ASSERT_TRUE(failure.is<HttpClientError>()) << failure.text().toStdString();
        EXPECT_TRUE(failure.text().contains(QString::fromUtf8(c.reason)))
            << failure.text().toStdString();
        EXPECT_FALSE(QFileInfo::exists(savePath));
    }
    const QByteArray target = "127.0.0.1:" + QByteArray::number(server.serverPort());
    // Shows which route was taken: noProxyGoesDirect has a working proxy and must still count 0. A
    // refused tunnel counts 1, as the proxy records the target before it answers.
    EXPECT_EQ(proxy ? proxy->targets().size() : 0, c.tunnelsAsked);
    if (proxy && c.tunnelsAsked > 0) {
        // The proxy must be asked for the release server's own host and port.
        EXPECT_EQ(proxy->targets().first(), target);
    }
}

// The unknown authority fails through the tunnel as it does directly, but with one CONNECT
// counted, because the server's certificate arrives only once the tunnel is open. For proxyDown
// the expected text stops before the port, which differs from run to run; it names the URL asked
// for, not the proxy.
INSTANTIATE_TEST_SUITE_P(
    Cases, Routes,
    ::testing::Values(
        RouteCase{"trustedRootDirect", true, Proxy::None, false, true, 0},
        RouteCase{"unknownAuthorityRefused", false, Proxy::None, false, false, 0, "certificate"},
        RouteCase{"throughTheProxysTunnel", true, Proxy::Tunnel, false, true, 1},
        RouteCase{"unknownAuthorityThroughTheTunnelRefused", false, Proxy::Tunnel, false, false, 1,
                  "certificate"},
        RouteCase{"tunnelRefused", true, Proxy::Refuses, false, false, 1, "403"},
        RouteCase{"proxyDown", true, Proxy::Down, false, false, 0, "GET https://127.0.0.1:"},
        RouteCase{"noProxyGoesDirect", true, Proxy::Tunnel, true, true, 0},
        RouteCase{"noProxyGoesDirectWhenTheProxyIsDown", true, Proxy::Down, true, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that accepts the connection and never says a word: without a limit on connecting the
// receive timeout never starts, since no request is ever sent.
TEST(Handshake, ThatNeverCompletesEndsAtTheConnectLimit) {
    // The TCP connection succeeds but no TLS bytes are ever sent back, so the client waits in the
    // middle of its handshake.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // Holds the accepted sockets without answering them; they are children of silent and go with
    // it.
    QList<QTcpSocket*> accepted;
    QObject::connect(&silent, &QTcpServer::newConnection,
                     [&] { accepted.append(silent.nextPendingConnection()); });

    RequestOptions options = kShortTimeouts;
    // Differs from the 2000 ms of kShortTimeouts, so the "500 ms" in the error text can only come
    // from this limit.
    options.connectTimeout = std::chrono::milliseconds(500);
    QTemporaryDir dir;
    const QString savePath = dir.path() + QStringLiteral("/image.dmg");
    const auto failure = failureOf(downloadFile(
        QStringLiteral("https://127.0.0.1:%1/image.dmg").arg(silent.serverPort()), savePath, {},
        options, ResumeOptions{0, std::chrono::milliseconds(10), 64 * 1024}));
    ASSERT_TRUE(failure.is<HttpClientError>()) << failure.text().toStdString();
    EXPECT_TRUE(failure.text().contains(QStringLiteral("within 500 ms (connect timeout)")))
        << failure.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(savePath));
    // Proves that the connection was accepted, so the limit ran out during the handshake and not
    // while reaching the server.
    EXPECT_FALSE(accepted.isEmpty());
}

}  // namespace
}  // namespace qm
