// Redirects as a transfer lane follows them itself, from a local HTTPS server: up to 5 and only
// to HTTPS; a longer chain and a step down to plain HTTP end the exchange with their texts before
// the next hop is asked for.
#include <gtest/gtest.h>

#include <QUrl>
#include <utility>

#include "base/errors.h"
#include "lane_exchange.h"
#include "release_server.h"
#include "support/outcome.h"
#include "support/test_ca.h"
#include "transfer/transfer_lane.h"

namespace qm {
namespace {

using test::exchangeOn;

const RequestOptions kShortTimeouts{std::chrono::milliseconds(2000),
                                    std::chrono::milliseconds(2000)};
const QString kFinalPath = QStringLiteral("/bytes/16");

enum class Start {
    Chain,         // /redirect/N on the HTTPS server, ending at its /bytes/16
    ToPlainHttp,   // one redirect to /bytes/16 of a plain HTTP server
    ToOtherHttps,  // one redirect to /bytes/16 of another HTTPS server
};

struct LaneRedirectCase {
    const char* name;
    Start start;
    int chain;  // Start::Chain: how many redirects
    bool completes;
    const char* reason;  // in the failure text, followed by the plain target's URL when refused
};

std::ostream& operator<<(std::ostream& out, const LaneRedirectCase& c) {
    return out << c.name;
}

class LaneRedirects : public ::testing::TestWithParam<LaneRedirectCase> {
protected:
    static void SetUpTestSuite() {
        trusted = new test::TestCa;
        trusted->trustByDefault();
    }
    static void TearDownTestSuite() { delete trusted; }

    void SetUp() override {
        secure.enableTls(trusted->serverCertificate(), trusted->serverKey());
        otherSecure.enableTls(trusted->serverCertificate(), trusted->serverKey());
        ASSERT_TRUE(secure.start());
        ASSERT_TRUE(otherSecure.start());
        ASSERT_TRUE(plain.start());
    }

    static QUrl finalOn(const tools::ReleaseServer& server) {
        QUrl url = server.baseUrl();
        url.setPath(kFinalPath);
        return url;
    }

    QUrl startUrl(const LaneRedirectCase& c) const {
        QUrl url = secure.baseUrl();
        if (c.start == Start::Chain) {
            url.setPath(QStringLiteral("/redirect/%1").arg(c.chain));
            return url;
        }
        const QUrl target = finalOn(c.start == Start::ToPlainHttp ? plain : otherSecure);
        url.setPath(QStringLiteral("/redirect-to"));
        url.setQuery(QStringLiteral("url=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(target.toString())));
        return url;
    }

    static inline test::TestCa* trusted = nullptr;
    tools::ReleaseServer secure;
    tools::ReleaseServer otherSecure;
    tools::ReleaseServer plain;
};

TEST_P(LaneRedirects, AreFollowedOnlyWithinTheLimitAndOnlyToHttps) {
    const LaneRedirectCase& c = GetParam();
    QByteArray body;  // written on the lane's thread, read once the exchange has ended
    ExchangeHandlers handlers;
    handlers.onBody = [&body](const char* data, qint64 size) { body.append(data, size); };

    TransferLane lane;
    const ExchangeEnd end = QCoro::waitFor(
        exchangeOn(&lane, ExchangeRequest{startUrl(c), {}, kShortTimeouts}, std::move(handlers)));
    const test::Failure failure{end.failure};

    const int finalAsked = secure.requestCount(kFinalPath) + otherSecure.requestCount(kFinalPath) +
                           plain.requestCount(kFinalPath);
    if (c.completes) {
        EXPECT_FALSE(failure) << failure.text().toStdString();
        EXPECT_EQ(body.size(), 16);
        EXPECT_EQ(finalAsked, 1);
        return;
    }
    ASSERT_TRUE(failure.is<HttpClientError>()) << failure.text().toStdString();
    EXPECT_FALSE(failure.is<HttpStatusError>()) << failure.text().toStdString();
    QString reason = QString::fromUtf8(c.reason);
    if (c.start == Start::ToPlainHttp) {
        reason += finalOn(plain).toString();
    }
    EXPECT_TRUE(failure.text().contains(reason))
        << failure.text().toStdString() << "\nwanted: " << reason.toStdString();
    EXPECT_FALSE(end.head.has_value());
    EXPECT_TRUE(body.isEmpty());
    EXPECT_EQ(finalAsked, 0) << "the refused hop was asked for";
    if (c.start == Start::Chain) {
        EXPECT_EQ(secure.requestCount(QStringLiteral("/redirect/1")), 1);  // the last hop taken
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaneRedirects,
    ::testing::Values(LaneRedirectCase{"fiveRedirectsAreFollowed", Start::Chain, 5, true, ""},
                      LaneRedirectCase{"sixRedirectsAreTooMany", Start::Chain, 6, false,
                                       "more than 5 redirects"},
                      LaneRedirectCase{"httpsToHttpsIsFollowed", Start::ToOtherHttps, 0, true, ""},
                      LaneRedirectCase{"httpsToPlainHttpIsRefused", Start::ToPlainHttp, 0, false,
                                       "refused a redirect from HTTPS to "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
