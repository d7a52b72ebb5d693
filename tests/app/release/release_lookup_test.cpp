// The release lookup against canned manifests, with a fake `uname` on PATH.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "fake_uname.h"
#include "release/release_lookup.h"
#include "release_server.h"
#include "support/crash_trail.h"
#include "support/outcome.h"

namespace qm {
namespace {

using test::outcomeOf;
using tools::ResponsePlan;

// The manifest tests check that this text does not appear in a type error, so a bad manifest
// cannot be mistaken for a cancelled authorization.
const QString kAuthorizationCanceled = QStringLiteral("The authorization was canceled by the user");
// One second each keeps the tests short in which the server does not answer.
const RequestOptions kShortTimeouts{std::chrono::milliseconds(1000),
                                    std::chrono::milliseconds(1000)};

// output is what the fake prints, trimmed is what the breadcrumb must show, and key is the
// manifest key that must be chosen.
struct ArchCase {
    const char* name;
    const char* output;
    const char* trimmed;
    const char* key;
};

class ArchitectureKey : public ::testing::TestWithParam<ArchCase> {};

// "  arm64 \t\n" is trimmed to "arm64" and gives macM1. The comparison is exact and respects case,
// so "arm64e" and "ARM64" give macIntel, and so does empty output, which is not treated as an
// error.
TEST_P(ArchitectureKey, IsMacM1OnlyForExactlyArm64OrAarch64) {
    const ArchCase& c = GetParam();
    test::FakeUname uname{QByteArray(c.output)};
    test::CrashTrail trail;
    EXPECT_EQ(detail::getArch(), QString::fromUtf8(c.key));
    // The fake records a run only when called with -m alone, so this checks the arguments as well
    // as the count.
    EXPECT_EQ(uname.runs(), 1);
    EXPECT_EQ(trail.newBreadcrumbs(),
              QStringList{QStringLiteral("Architecture: ") + QString::fromUtf8(c.trimmed)});
}

// The last argument names each case in the test's name. The framework needs these names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchitectureKey,
    ::testing::Values(ArchCase{"arm64WithLineBreak", "arm64\n", "arm64", "macM1"},
                      ArchCase{"arm64Padded", "  arm64 \t\n", "arm64", "macM1"},
                      ArchCase{"linuxArm", "aarch64\n", "aarch64", "macM1"},
                      ArchCase{"intel", "x86_64\n", "x86_64", "macIntel"},
                      ArchCase{"nothing", "", "", "macIntel"},
                      ArchCase{"capitals", "ARM64\n", "ARM64", "macIntel"},
                      ArchCase{"arm64e", "arm64e\n", "arm64e", "macIntel"}),
    [](const auto& info) { return std::string(info.param.name); });

// Handlers are tried in order, so HttpClientError stands before the general Error to be told apart
// from it. The marker check then makes sure that the text does not read as a network failure
// either.
TEST(ArchitectureKeyWithoutUname, FailsWithAGenericError) {
    test::EmptyPath noUname;
    try {
        detail::getArch();
        FAIL() << "no uname, yet an answer";
    } catch (const HttpClientError&) {
        FAIL() << "a missing uname must not look like a network failure";
    } catch (const Error& error) {
        EXPECT_FALSE(error.text().contains(QString::fromUtf8(networkErrorMarker)));
    }
}

// TypeError stands for a ManifestError, an answer that arrived but has no usable entry.
// NetworkError stands for an HttpClientError.
enum class Expect { Url, TypeError, NetworkError };

struct ManifestCase {
    const char* name;
    int status;
    const char* contentType;
    const char* body;
    Expect expect;
    const char* url;  // for Expect::Url
};

class ReleaseManifest : public ::testing::TestWithParam<ManifestCase> {
protected:
    // A fatal failure here skips the test body. Each test gets its own fixture and thus its own
    // server, so request counts start from zero.
    void SetUp() override { ASSERT_TRUE(server.start()); }
    tools::ReleaseServer server;
};

// Runs one canned answer through the whole lookup and checks the result, the breadcrumbs and the
// number of requests together, since each kind of outcome leaves a different trail.
TEST_P(ReleaseManifest, GivesThisMachinesUrlOrTheRightKindOfError) {
    const ManifestCase& c = GetParam();
    server.setResponse(QStringLiteral("/dev=false"),
                       ResponsePlan::text(c.status, c.body, c.contentType));
    test::FakeUname uname("arm64\n");
    test::CrashTrail trail;

    const auto outcome = outcomeOf(fetchDownloadUrl(server.baseUrl().toString(), kShortTimeouts));

    // Holds for failures too: an error answer must not lead to a second request.
    EXPECT_EQ(server.requestCount(QStringLiteral("/dev=false")), 1);
    const QString architecture = QStringLiteral("Architecture: arm64");
    switch (c.expect) {
        case Expect::Url:
            // Has to be fatal, because the next line reads the value, which is there only on
            // success.
            ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
            EXPECT_EQ(*outcome.value, QString::fromUtf8(c.url));
            // The order matters: the architecture is noted first, then the URL. The extra
            // parentheses keep the macro from splitting the list at its comma.
            EXPECT_EQ(trail.newBreadcrumbs(),
                      (QStringList{architecture, QStringLiteral("Download URL fetched: ") +
                                                     QString::fromUtf8(c.url)}));
            break;
        case Expect::TypeError:
            ASSERT_TRUE(outcome.failure.is<ManifestError>())
                << outcome.failure.text().toStdString();
            EXPECT_FALSE(outcome.failure.text().contains(QString::fromUtf8(networkErrorMarker)));
            EXPECT_FALSE(outcome.failure.text().contains(kAuthorizationCanceled));
            // The architecture breadcrumb shows that the lookup got as far as choosing a key, and
            // the absent URL breadcrumb shows that it stopped there.
            EXPECT_EQ(trail.newBreadcrumbs(), QStringList{architecture});
            break;
        case Expect::NetworkError:
            ASSERT_TRUE(outcome.failure.is<HttpClientError>())
                << outcome.failure.text().toStdString();
            EXPECT_TRUE(outcome.failure.text().startsWith(QString::fromUtf8(networkErrorMarker)));
            EXPECT_EQ(uname.runs(), 0);  // the key is chosen only once an answer has arrived
            EXPECT_TRUE(trail.newBreadcrumbs().isEmpty());
            break;
    }
}

// Valid JSON without a text under macM1 is a type error, while text that does not parse, such as a
// cut-off object or two values in a row, counts as a network failure. So does an error status,
// even with a sound manifest in its body. The content type decides whether the body is read as
// JSON: application/json, text/json and a +json type are, but text/plain or none leads to a type
// error. An empty JSON body is a type error as well. The URL is passed on unchanged, so %20 stays
// and "not a url" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseManifest,
    ::testing::Values(
        ManifestCase{
            "bothKeysAndAnExtraOne", 200, "application/json",
            R"({"macM1":"https://cdn.example/Q%20M1.dmg?v=2","macIntel":"https://i","x":1})",
            Expect::Url, "https://cdn.example/Q%20M1.dmg?v=2"},
        ManifestCase{"plusJsonType", 200, "application/vnd.quillmere+json; charset=utf-8",
                     R"({"macM1":"https://a/b.dmg"})", Expect::Url, "https://a/b.dmg"},
        ManifestCase{"textJsonType", 200, "text/json", R"({"macM1":"https://a/c.dmg"})",
                     Expect::Url, "https://a/c.dmg"},
        ManifestCase{"valueUsedAsItComes", 200, "application/json", R"({"macM1":"not a url"})",
                     Expect::Url, "not a url"},
        ManifestCase{"nullValue", 200, "application/json", R"({"macM1":null})", Expect::TypeError,
                     ""},
        ManifestCase{"numberValue", 200, "application/json", R"({"macM1":42})", Expect::TypeError,
                     ""},
        ManifestCase{"missingKey", 200, "application/json", R"({"macIntel":"https://i"})",
                     Expect::TypeError, ""},
        ManifestCase{"servedAsPlainText", 200, "text/plain", R"({"macM1":"https://a"})",
                     Expect::TypeError, ""},
        ManifestCase{"noContentType", 200, "", R"({"macM1":"https://a"})", Expect::TypeError, ""},
        ManifestCase{"emptyJsonBody", 200, "application/json", "", Expect::TypeError, ""},
        ManifestCase{"jsonArray", 200, "application/json", R"(["https://a"])", Expect::TypeError,
                     ""},
        ManifestCase{"jsonString", 200, "application/json", R"("https://a")", Expect::TypeError,
                     ""},
        ManifestCase{"malformedJson", 200, "application/json", R"({"macM1":)", Expect::NetworkError,
                     ""},
        ManifestCase{"twoJsonValues", 200, "application/json", R"({"macM1":"a"} {})",
                     Expect::NetworkError, ""},
        ManifestCase{"notFound", 404, "application/json", R"({"macM1":"https://a"})",
                     Expect::NetworkError, ""},
        ManifestCase{"serverError", 500, "text/plain", "oops", Expect::NetworkError, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class ReleaseLookup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    tools::ReleaseServer server;
};

// The manifest is collected in memory, so its size is bounded: a large but sound manifest is
// read, an endless or huge answer is refused as a network failure rather than filling memory.
TEST_F(ReleaseLookup, ManifestSizeIsBounded) {
    test::FakeUname uname("arm64\n");
    // The text around the padding takes 40 bytes, 38 before it and 2 after, so the whole body ends
    // 60 bytes below the limit.
    const QByteArray sound = R"({"macM1":"https://a/b.dmg","padding":")" +
                             QByteArray(HttpClient::maxCollectedBody - 100, 'x') + "\"}";
    server.setResponse(QStringLiteral("/dev=false"),
                       ResponsePlan::text(200, sound, "application/json"));
    auto outcome = outcomeOf(fetchDownloadUrl(server.baseUrl().toString(), kShortTimeouts));
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    EXPECT_EQ(*outcome.value, QStringLiteral("https://a/b.dmg"));

    // 64 times the limit, so the refusal does not hinge on a few bytes.
    ResponsePlan huge = ResponsePlan::generated(64 * HttpClient::maxCollectedBody);
    // Declared as JSON so that the size, and not the content type, is the reason for the refusal.
    huge.headers.emplaceBack("Content-Type", "application/json");
    server.setResponse(QStringLiteral("/dev=false"), huge);
    outcome = outcomeOf(fetchDownloadUrl(server.baseUrl().toString(), kShortTimeouts));
    ASSERT_TRUE(outcome.failure.is<HttpClientError>()) << outcome.failure.text().toStdString();
    // A timeout is an HttpClientError too, so the text has to show that the size limit was what
    // ended the request.
    EXPECT_TRUE(outcome.failure.text().contains(QStringLiteral("larger than")));
}

// No response is set here, so the server answers with its own manifest. x86_64 selects macIntel,
// and that entry must be the server's image URL.
TEST_F(ReleaseLookup, IntelMachineGetsTheIntelEntry) {
    test::FakeUname uname("x86_64\n");
    const auto outcome = outcomeOf(getLatestVersion(server.baseUrl().toString(), kShortTimeouts));
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    EXPECT_EQ(*outcome.value, server.imageUrl().toString());
}

TEST_F(ReleaseLookup, HeadThatNeverComesIsANetworkErrorWithoutBreadcrumbs) {
    ResponsePlan silent = ResponsePlan::text(200, "{}", "application/json");
    // The server takes the request but sends no status line or headers, so the 200 and the body
    // given above play no part.
    silent.sendHead = false;
    server.setResponse(QStringLiteral("/dev=false"), silent);
    test::FakeUname uname("arm64\n");
    test::CrashTrail trail;

    const auto outcome = outcomeOf(fetchDownloadUrl(server.baseUrl().toString(), kShortTimeouts));

    ASSERT_TRUE(outcome.failure.is<HttpClientError>());
    // Tells this case apart from other network errors, such as a refused connection, which have
    // the same type.
    EXPECT_TRUE(outcome.failure.text().contains(QStringLiteral("receive timeout")));
    EXPECT_EQ(uname.runs(), 0);
    EXPECT_TRUE(trail.newBreadcrumbs().isEmpty());
}

// Two lookups against the same server and the same fake must give two requests and two runs.
// Keeping the manifest or the architecture from the first attempt would leave one of the counts at
// 1.
TEST_F(ReleaseLookup, EveryAttemptAsksTheServerAndUnameAgain) {
    test::FakeUname uname("arm64\n");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto outcome =
            outcomeOf(fetchDownloadUrl(server.baseUrl().toString(), kShortTimeouts));
        ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    }
    EXPECT_EQ(server.requestCount(QStringLiteral("/dev=false")), 2);
    EXPECT_EQ(uname.runs(), 2);
}

TEST_F(ReleaseLookup, UnreachableEndpointIsANetworkError) {
    // Taken while the server is still listening, so the address holds the port that was really in
    // use.
    const QUrl closed = server.baseUrl();
    server.close();  // nothing listens on that port any more
    // Goes through getLatestVersion, which shows that this entry point passes a connection failure
    // on with its type unchanged.
    const auto outcome = outcomeOf(getLatestVersion(closed.toString(), kShortTimeouts));
    EXPECT_TRUE(outcome.failure.is<HttpClientError>()) << outcome.failure.text().toStdString();
}

}  // namespace
}  // namespace qm
