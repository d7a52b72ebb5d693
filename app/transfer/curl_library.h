// libcurl, loaded when the first transfer lane starts rather than when the installer starts:
// linked directly, it, libssl and the libraries they need would be mapped before the first frame.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

namespace qm {

// The libcurl functions the lanes call. The first call of curlLibrary() loads libcurl.so.4 and
// initialises it; it throws Error when the library or one of its functions is missing.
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

}  // namespace qm
