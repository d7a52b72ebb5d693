// Which TLS backend of libcurl the lanes accept: each connection's TLS context gets a certificate
// store made with our libcrypto, so only the OpenSSL 3 in use by libcurl will do.
#include <gtest/gtest.h>

#include "transfer/curl_library.h"

namespace qm {
namespace {

struct BackendCase {
    const char* sslVersion;  // as curl_version_info()->ssl_version says it
    bool accepted;
};

TEST(CurlBackend, OnlyOpenSsl3InUseIsAccepted) {
    const BackendCase cases[] = {
        {"OpenSSL/3.0.15", true},
        {"OpenSSL/3.3.2", true},
        {"OpenSSL/1.1.1w", false},
        {"OpenSSL/30.0.0", false},
        {"LibreSSL/3.8.2", false},
        {"BoringSSL", false},
        {"GnuTLS/3.7.9", false},
        {"NSS/3.87", false},
        {"", false},
        // Several backends built in: the one in use is the one without parentheses.
        {"OpenSSL/3.0.15 (Schannel)", true},
        {"(GnuTLS/3.7.9) OpenSSL/3.0.15", true},
        {"(OpenSSL/3.0.15) Schannel", false},
        {"OpenSSL/1.1.1w (OpenSSL/3.0.15)", false},
        {"(OpenSSL/3.0.15) (Schannel)", false},  // none chosen yet
    };
    for (const BackendCase& c : cases) {
        EXPECT_EQ(isOpenSsl3Backend(c.sslVersion), c.accepted) << '"' << c.sslVersion << '"';
    }
}

}  // namespace
}  // namespace qm
