#include "transfer/shared_trust_store.h"

#include <mutex>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace qm {

X509_STORE* sharedTrustStore(const QByteArray& extraRootsPem) {
    static std::mutex mutex;
    static X509_STORE* store = nullptr;  // the shared reference; each caller gets one of its own
    static QByteArray storePem;
    std::lock_guard lock(mutex);
    if (store == nullptr || storePem != extraRootsPem) {
        X509_STORE* fresh = X509_STORE_new();
        if (fresh == nullptr || X509_STORE_set_default_paths(fresh) != 1) {
            X509_STORE_free(fresh);
            return nullptr;
        }
        if (BIO* bio = BIO_new_mem_buf(extraRootsPem.constData(),
                                       static_cast<int>(extraRootsPem.size()))) {
            while (X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                // Takes a reference of its own; a duplicate is no error.
                X509_STORE_add_cert(fresh, root);
                X509_free(root);
            }
            BIO_free(bio);
        }
        ERR_clear_error();  // the end of the text reads as an error
        X509_STORE_free(store);
        store = fresh;
        storePem = extraRootsPem;
    }
    // Taken under the lock: once it is released, another call may replace the store and drop the
    // shared reference.
    if (X509_STORE_up_ref(store) != 1) {
        return nullptr;
    }
    return store;
}

}  // namespace qm
