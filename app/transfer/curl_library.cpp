#include "transfer/curl_library.h"

#include <QString>
#include <mutex>
#include <string_view>

#include <dlfcn.h>

#include "base/errors.h"

namespace qm {
namespace {

template <typename Function>
void resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) {
        throw Error(QStringLiteral("libcurl has no function %1").arg(QString::fromLatin1(name)));
    }
}

// libcurl's TLS library as curl_version_info() names it, for the messages.
QString tlsLibraryName(const char* sslVersion) {
    return sslVersion == nullptr || *sslVersion == '\0' ? QStringLiteral("none")
                                                        : QString::fromLatin1(sslVersion);
}

CurlLibrary load() {
    // Local: its symbols never stand in for another library's.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        throw Error(QStringLiteral("libcurl could not be loaded: %1")
                        .arg(QString::fromLocal8Bit(dlerror())));
    }
    CurlLibrary curl{};
    resolve(library, "curl_global_init", curl.globalInit);
    resolve(library, "curl_easy_init", curl.easyInit);
    resolve(library, "curl_easy_cleanup", curl.easyCleanup);
    resolve(library, "curl_easy_reset", curl.easyReset);
    resolve(library, "curl_easy_setopt", curl.easySetopt);
    resolve(library, "curl_easy_getinfo", curl.easyGetinfo);
    resolve(library, "curl_easy_strerror", curl.easyStrerror);
    resolve(library, "curl_multi_init", curl.multiInit);
    resolve(library, "curl_multi_cleanup", curl.multiCleanup);
    resolve(library, "curl_multi_add_handle", curl.multiAddHandle);
    resolve(library, "curl_multi_remove_handle", curl.multiRemoveHandle);
    resolve(library, "curl_multi_perform", curl.multiPerform);
    resolve(library, "curl_multi_poll", curl.multiPoll);
    resolve(library, "curl_multi_wakeup", curl.multiWakeup);
    resolve(library, "curl_multi_info_read", curl.multiInfoRead);
    resolve(library, "curl_slist_append", curl.slistAppend);
    resolve(library, "curl_slist_free_all", curl.slistFreeAll);
    curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
    resolve(library, "curl_version_info", versionInfo);
    if (curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw Error(QStringLiteral("libcurl could not be initialised"));
    }
    // Each connection's TLS context gets a certificate store made with our libcrypto, through
    // libssl.so.3: both must be the OpenSSL 3 that libcurl itself uses. Asked after the
    // initialisation, which picks the backend of a libcurl built with several.
    const char* sslVersion = versionInfo(CURLVERSION_NOW)->ssl_version;
    if (!isOpenSsl3Backend(sslVersion != nullptr ? sslVersion : "")) {
        throw Error(QStringLiteral("libcurl uses the TLS library %1, not OpenSSL 3")
                        .arg(tlsLibraryName(sslVersion)));
    }
    // Only the libssl that libcurl brought in, never a second copy beside it.
    void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (ssl == nullptr) {
        throw Error(QStringLiteral("libcurl uses %1 from another library than libssl.so.3")
                        .arg(tlsLibraryName(sslVersion)));
    }
    resolve(ssl, "SSL_CTX_set1_cert_store", curl.sslCtxSet1CertStore);
    // Never unloaded: connections and OpenSSL's state live until the process ends.
    return curl;
}

}  // namespace

bool isOpenSsl3Backend(std::string_view sslVersion) {
    // Backends are separated by blanks; those in parentheses are built in but not in use.
    while (!sslVersion.empty()) {
        const std::size_t blank = sslVersion.find(' ');
        const std::string_view backend = sslVersion.substr(0, blank);
        if (!backend.empty() && backend.front() != '(') {
            return backend.starts_with("OpenSSL/3.");
        }
        sslVersion =
            blank == std::string_view::npos ? std::string_view() : sslVersion.substr(blank + 1);
    }
    return false;
}

const CurlLibrary& curlLibrary() {
    static std::once_flag once;
    static CurlLibrary library;
    std::call_once(once, [] { library = load(); });
    return library;
}

}  // namespace qm
