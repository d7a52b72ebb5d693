// The shared client against the local release server: statuses, the receive timeout, redirects,
// TLS trust and media-type decoding.
#include <gtest/gtest.h>

#include <QNetworkReply>

#include "base/errors.h"
#include "http/http_client.h"
#include "http/response_body.h"
#include "release_server.h"
#include "support/outcome.h"
#include "support/test_ca.h"

namespace qm {
namespace {

using test::outcomeOf;
using tools::ReleaseServer;

// Short enough for the tests, long enough for a busy two-core machine.
const RequestOptions kShortTimeouts{std::chrono::milliseconds(1000),
                                    std::chrono::milliseconds(1000)};

// GoogleTest builds a new fixture object for each test, so a test starts with its own server:
// request counts begin anew, and an answer set with setResponse() does not reach the next test.
class HttpClientTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no request goes to a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Joined as plain text, so path has to bring its own leading slash.
    QUrl at(const QString& path) const { return QUrl(server.baseUrl().toString() + path); }

    ReleaseServer server;
};

struct RequestCase {
    const char* name;
    const char* path;
    bool succeeds;
    const char* reasonPart;  // part of the failure text after the marker line
};

class HttpClientRequests : public HttpClientTest,
                           public ::testing::WithParamInterface<RequestCase> {};

// A row that succeeds needs a status from 200 to 299. A failing row needs an HttpClientError whose
// text names both the request and the reason.
TEST_P(HttpClientRequests, SucceedOnlyWithA2xxAnswerInTime) {
    const RequestCase& c = GetParam();
    const auto outcome = outcomeOf(httpClient().get(at(QString::fromUtf8(c.path)), kShortTimeouts));
    if (c.succeeds) {
        ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
        EXPECT_GE(outcome.value->status, 200);
        EXPECT_LE(outcome.value->status, 299);
        return;
    }
    // Fatal, because the text checks below make sense only for the client's own kind of error.
    ASSERT_TRUE(outcome.failure.is<HttpClientError>()) << outcome.failure.text().toStdString();
    const QString text = outcome.failure.text();
    // The newline belongs to the check: the marker has the first line to itself.
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(networkErrorMarker) + u'\n'));
    // The URL is the one first asked for, even when a later hop failed: the sixRedirects row must
    // name /redirect/6, whichever hop ended it.
    EXPECT_TRUE(text.contains(QStringLiteral("GET ") + at(QString::fromUtf8(c.path)).toString()))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.reasonPart), Qt::CaseInsensitive))
        << text.toStdString();
}

// The timing rows set silence against the 1000 ms timeout: /pause/1000/3000 is silent for 3000 ms
// and fails, while /slow/12/150 takes about 12 x 150 = 1800 ms and passes. The rows with five and
// six redirects stand on either side of the limit. The names become part of the test names, so
// they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientRequests,
    ::testing::Values(
        RequestCase{"ok", "/bytes/10", true, ""},
        RequestCase{"notFound", "/status/404", false, "status 404"},
        RequestCase{"serverError", "/status/500", false, "status 500"},
        RequestCase{"noContentIsSuccess", "/status/204", true, ""},
        RequestCase{"headNeverComes", "/stall-head", false, "receive timeout"},
        RequestCase{"silentMidBody", "/stall-body/1000", false, "receive timeout"},
        RequestCase{"pauseLongerThanTimeout", "/pause/1000/3000", false, "receive timeout"},
        // 12 pieces 150 ms apart: longer than the timeout in total, but never silent that long.
        RequestCase{"steadySlowBody", "/slow/12/150", true, ""},
        RequestCase{"fiveRedirects", "/redirect/5", true, ""},
        RequestCase{"sixRedirects", "/redirect/6", false, "redirect"},
        RequestCase{"droppedConnection", "/drop/100000", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The number falls by one with each hop: /redirect/6 leads to 5, 4, 3, 2 and 1, which makes five
// redirects followed. So /redirect/1 is asked for once, and its answer, a sixth redirect, must not
// bring the client to /bytes/16.
TEST_F(HttpClientTest, SixRedirectsStopAfterTheFifthIsFollowed) {
    // The outcome is left to the sixRedirects row; here the request only has to be over before the
    // counts are read.
    outcomeOf(httpClient().get(at(QStringLiteral("/redirect/6")), kShortTimeouts));
    EXPECT_EQ(server.requestCount(QStringLiteral("/redirect/1")), 1);  // the 6th hop
    EXPECT_EQ(server.requestCount(QStringLiteral("/bytes/16")), 0);
}

// A 201 shows that success is not tied to status 200, and the media type must come back byte for
// byte, not folded into application/json.
TEST_F(HttpClientTest, Status201SucceedsAndKeepsItsMediaType) {
    server.setResponse(QStringLiteral("/typed"),
                       tools::ResponsePlan::text(201, "{}", "application/problem+json"));
    const auto outcome = outcomeOf(httpClient().get(at(QStringLiteral("/typed")), kShortTimeouts));
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    EXPECT_EQ(outcome.value->status, 201);
    EXPECT_EQ(outcome.value->contentType, QByteArray("application/problem+json"));
}

TEST_F(HttpClientTest, OnlyWebUrlsAreFetched) {
    // Qt's network access manager can read file: and data: URLs by itself, so these have to be
    // turned down by their scheme. The refusal must arrive in the outcome: an exception thrown
    // straight out of get() would end the test.
    for (const char* url : {"file:///etc/hostname", "data:text/plain,hello", "ftp://127.0.0.1/x"}) {
        const auto outcome = outcomeOf(httpClient().get(QUrl(QString::fromUtf8(url))));
        EXPECT_TRUE(outcome.failure.is<HttpClientError>()) << url;
    }
}

TEST_F(HttpClientTest, FailureTextsHideCredentialsAndQuery) {
    // A status of 500 is sure to fail, and so to produce the failure text that is searched below.
    QUrl url = at(QStringLiteral("/status/500"));
    url.setUserInfo(QStringLiteral("user:s3cret"));
    url.setQuery(QStringLiteral("token=t0ken"));
    const auto outcome = outcomeOf(httpClient().get(url, kShortTimeouts));
    // Without this check the two searches below would also pass when there was no failure text to
    // search.
    ASSERT_TRUE(outcome.failure.is<HttpClientError>());
    EXPECT_FALSE(outcome.failure.text().contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(outcome.failure.text().contains(QStringLiteral("t0ken")));
}

class HttpsTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so its tests share one CA that the default
    // trust already knows when they send their requests.
    static void SetUpTestSuite() {
        trusted = new test::TestCa;
        trusted->trustByDefault();
    }
    static void TearDownTestSuite() { delete trusted; }

    // Null until SetUpTestSuite has run; the suite owns the object, and tests only borrow it.
    static inline test::TestCa* trusted = nullptr;
};

TEST_F(HttpsTest, RedirectFromHttpsToHttpIsRefusedButHttpsToHttpsIsFollowed) {
    ReleaseServer secure;
    secure.enableTls(trusted->serverCertificate(), trusted->serverKey());
    ASSERT_TRUE(secure.start());
    ReleaseServer plain;
    ASSERT_TRUE(plain.start());

    // The target travels as one query value, so its own ":" and "/" are percent-encoded to %3A and
    // %2F and cannot be mixed up with the outer URL.
    const auto redirectTo = [&secure](const QUrl& target) {
        QUrl url = secure.baseUrl();
        url.setPath(QStringLiteral("/redirect-to"));
        url.setQuery(QStringLiteral("url=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(target.toString())));
        return url;
    };
    QUrl plainTarget = plain.baseUrl();
    plainTarget.setPath(QStringLiteral("/bytes/16"));
    QUrl secureTarget = secure.baseUrl();
    secureTarget.setPath(QStringLiteral("/bytes/16"));

    // The control case: the same redirect route with an HTTPS target works, so the refusal below
    // comes from the target's scheme and not from the certificate or from redirects as such.
    const auto toSecure = outcomeOf(httpClient().get(redirectTo(secureTarget), kShortTimeouts));
    EXPECT_FALSE(toSecure.failure) << toSecure.failure.text().toStdString();

    const auto toPlain = outcomeOf(httpClient().get(redirectTo(plainTarget), kShortTimeouts));
    EXPECT_TRUE(toPlain.failure.is<HttpClientError>()) << toPlain.failure.text().toStdString();
    // The client must stop before it asks the plain server, not merely discard the answer.
    EXPECT_EQ(plain.requestCount(QStringLiteral("/bytes/16")), 0);
}

TEST_F(HttpsTest, ExtraRootMakesAnOtherwiseUnknownServerTrusted) {
    const test::TestCa local;  // trusted by nobody but the client built with it
    ReleaseServer secure;
    secure.enableTls(local.serverCertificate(), local.serverKey());
    ASSERT_TRUE(secure.start());
    QUrl url = secure.baseUrl();
    url.setPath(QStringLiteral("/bytes/16"));

    // This client goes first: if its extra root leaked into the process-wide trust, the client
    // without the root would succeed below and the test would fail.
    HttpClient withRoot(local.caPem());
    const auto trustedOutcome = outcomeOf(withRoot.get(url, kShortTimeouts));
    EXPECT_FALSE(trustedOutcome.failure) << trustedOutcome.failure.text().toStdString();

    HttpClient withoutRoot;
    const auto refused = outcomeOf(withoutRoot.get(url, kShortTimeouts));
    EXPECT_TRUE(refused.failure.is<HttpClientError>());
}

// A bad root is reported by the constructor itself, not by the first request, so no server is
// needed here.
TEST(HttpClientSetup, ExtraRootThatIsNoCertificateIsRefused) {
    EXPECT_THROW(HttpClient(QByteArray("not a certificate")), Error);
}

struct MediaTypeCase {
    const char* contentType;
    bool json;
};

class JsonMediaTypes : public ::testing::TestWithParam<MediaTypeCase> {};

// Case and parameters after ";" do not count, and a "+json" suffix on the subtype does. A mere
// beginning is not enough: application/jsonx and application/json-seq are refused, and so is
// "+json" without a type before it.
TEST_P(JsonMediaTypes, AreRecognisedByTypeAndSubtypeOnly) {
    EXPECT_EQ(isJsonMediaType(QByteArray(GetParam().contentType)), GetParam().json)
        << GetParam().contentType;
}

// These rows have no name generator, so GoogleTest numbers them by position; the type printed on
// failure tells which row it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonMediaTypes,
    ::testing::Values(MediaTypeCase{"application/json", true},
                      MediaTypeCase{"application/json; charset=utf-8", true},
                      MediaTypeCase{"Application/JSON", true}, MediaTypeCase{"text/json", true},
                      MediaTypeCase{"application/vnd.api+json", true},
                      MediaTypeCase{"text/plain", false}, MediaTypeCase{"application/jsonx", false},
                      MediaTypeCase{"application/json-seq", false}, MediaTypeCase{"+json", false},
                      MediaTypeCase{"", false}));

}  // namespace
}  // namespace qm
