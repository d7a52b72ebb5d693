#include <gtest/gtest.h>

#include "crash/dsn.h"

namespace qm::crash {
namespace {

struct ValidDsnCase {
    const char* text;
    const char* key;
    const char* host;
    int port;
    const char* prefix;
    const char* project;
    const char* envelopeUrl;
    const char* publicForm;
};

class ValidDsn : public ::testing::TestWithParam<ValidDsnCase> {};

TEST_P(ValidDsn, NamesKeyHostProjectAndEnvelopeUrl) {
    const ValidDsnCase& c = GetParam();
    const auto dsn = parseDsn(QString::fromUtf8(c.text));
    ASSERT_TRUE(dsn.has_value()) << c.text;
    EXPECT_EQ(dsn->publicKey, QString::fromUtf8(c.key));
    EXPECT_EQ(dsn->host, QString::fromUtf8(c.host));
    EXPECT_EQ(dsn->port, c.port);
    EXPECT_EQ(dsn->pathPrefix, QString::fromUtf8(c.prefix));
    EXPECT_EQ(dsn->projectId, QString::fromUtf8(c.project));
    EXPECT_EQ(dsn->envelopeUrl().toString(), QString::fromUtf8(c.envelopeUrl));
    EXPECT_EQ(dsn->publicForm(), QString::fromUtf8(c.publicForm));
}

INSTANTIATE_TEST_SUITE_P(
    Dsn, ValidDsn,
    ::testing::Values(
        ValidDsnCase{"https://abc123@o1.ingest.sentry.io/4505", "abc123", "o1.ingest.sentry.io", -1,
                     "", "4505", "https://o1.ingest.sentry.io/api/4505/envelope/",
                     "https://abc123@o1.ingest.sentry.io/4505"},
        ValidDsnCase{"http://key@127.0.0.1:9000/7", "key", "127.0.0.1", 9000, "", "7",
                     "http://127.0.0.1:9000/api/7/envelope/", "http://key@127.0.0.1:9000/7"},
        // The secret key of old DSNs is accepted and never repeated.
        ValidDsnCase{"https://pub:secret@sentry.example/sub/path/12", "pub", "sentry.example", -1,
                     "/sub/path", "12", "https://sentry.example/sub/path/api/12/envelope/",
                     "https://pub@sentry.example/sub/path/12"},
        ValidDsnCase{"HTTPS://k@[::1]:8443/3", "k", "::1", 8443, "", "3",
                     "https://[::1]:8443/api/3/envelope/", "https://k@[::1]:8443/3"},
        ValidDsnCase{"  https://k@h.example/5\n", "k", "h.example", -1, "", "5",
                     "https://h.example/api/5/envelope/", "https://k@h.example/5"}));

class MalformedDsn : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedDsn, DoesNotParse) {
    EXPECT_FALSE(parseDsn(QString::fromUtf8(GetParam())).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Dsn, MalformedDsn,
                         ::testing::Values("", "   ", "not a url", "ftp://k@h/1",
                                           "https://h.example/1",         // no public key
                                           "https://k@/1",                // no host
                                           "https://k@h.example",         // no project
                                           "https://k@h.example/",        // empty project
                                           "https://k@h.example/abc",     // project not a number
                                           "https://k@h.example/1/",      // trailing slash
                                           "https://k@h.example//1",      // empty path piece
                                           "https://k@h.example/1?x=y",   // query
                                           "https://k@h.example/1#frag",  // fragment
                                           "https://k@h.example:99999/1", "file:///etc/passwd",
                                           "https://k@h ex ample/1"));

}  // namespace
}  // namespace qm::crash
