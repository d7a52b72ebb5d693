// libcurl, loaded when the first transfer lane starts rather than when the installer starts:
// linked directly, it, libssl and the libraries they need would be mapped before the first frame.
#pragma once

#include <string_view>

#include <curl/curl.h>
#include <openssl/types.h>

namespace qm {

// The libcurl functions the lanes call. The first call of curlLibrary() loads libcurl.so.4 and
// initialises it; it throws Error when the library or one of its functions is missing, and when
// libcurl's TLS library is not the OpenSSL 3 of libssl.so.3 (see isOpenSsl3Backend).
struct CurlLibrary {
    CURLcode (*globalInit)(long flags);
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL*);
    void (*easyReset)(CURL*);
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    const char* (*easyStrerror)(CURLcode);
    CURLM* (*multiInit)();
    CURLMcode (*multiCleanup)(CURLM*);
    CURLMcode (*multiAddHandle)(CURLM*, CURL*);
    CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
    CURLMcode (*multiPerform)(CURLM*, int*);
    CURLMcode (*multiPoll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
    CURLMcode (*multiWakeup)(CURLM*);
    CURLMsg* (*multiInfoRead)(CURLM*, int*);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
    // From the libssl that libcurl brought in, which the installer does not link either.
    void (*sslCtxSet1CertStore)(SSL_CTX*, X509_STORE*);
};

const CurlLibrary& curlLibrary();

// Whether the TLS backend in use, as curl_version_info()->ssl_version names it, is OpenSSL 3:
// "OpenSSL/3.0.15" is, "OpenSSL/1.1.1w", "LibreSSL/3.8.2", "GnuTLS/3.7.9" and "" are not. A
// libcurl built with several backends names each, the ones not in use in parentheses: only the
// one in use counts ("OpenSSL/3.0.15 (Schannel)" is, "(OpenSSL/3.0.15) Schannel" is not), and
// when none is marked in use, none is taken.
bool isOpenSsl3Backend(std::string_view sslVersion);

}  // namespace qm
