#include "transfer/curl_library.h"

#include <QString>
#include <mutex>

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
    void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (ssl == nullptr) {
        throw Error(QStringLiteral("libssl could not be loaded: %1")
                        .arg(QString::fromLocal8Bit(dlerror())));
    }
    resolve(ssl, "SSL_CTX_set1_cert_store", curl.sslCtxSet1CertStore);
    if (curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw Error(QStringLiteral("libcurl could not be initialised"));
    }
    // Never unloaded: connections and OpenSSL's state live until the process ends.
    return curl;
}

}  // namespace

const CurlLibrary& curlLibrary() {
    static std::once_flag once;
    static CurlLibrary library;
    std::call_once(once, [] { library = load(); });
    return library;
}

}  // namespace qm
