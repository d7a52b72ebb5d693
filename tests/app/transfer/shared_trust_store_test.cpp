// The certificate store the transfer lanes share: a reference handed out stays valid for as long
// as its holder keeps it, also when a later call with other roots replaces the store meanwhile (as
// a connection starting on another lane may).
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "support/test_ca.h"
#include "transfer/shared_trust_store.h"

namespace qm {
namespace {

// Every X509_STORE the process frees, seen through a free callback of its extra data.
std::mutex freedMutex;
std::set<const void*> freedStores;

void recordFreed(void* store, void*, CRYPTO_EX_DATA*, int, long, void*) {
    std::lock_guard lock(freedMutex);
    freedStores.insert(store);
}

bool freed(const X509_STORE* store) {
    std::lock_guard lock(freedMutex);
    return freedStores.count(store) > 0;
}

// Addresses freed so far may be given to stores made later.
void forgetFreed() {
    std::lock_guard lock(freedMutex);
    freedStores.clear();
}

TEST(SharedTrustStore, AReferenceHandedOutOutlivesTheStoresReplacement) {
    ASSERT_GE(CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_X509_STORE, 0, nullptr, nullptr, nullptr,
                                      &recordFreed),
              0);
    const test::TestCa other;

    X509_STORE* held = sharedTrustStore(QByteArray());
    ASSERT_NE(held, nullptr);
    forgetFreed();
    X509_STORE* replacement = sharedTrustStore(other.caPem());  // other roots: a new store
    ASSERT_NE(replacement, nullptr);
    EXPECT_FALSE(freed(held)) << "the replaced store went while a connection still held it";
    EXPECT_NE(replacement, held);

    X509_STORE_free(held);
    EXPECT_TRUE(freed(held)) << "the holder's reference was the last one";

    X509_STORE* again = sharedTrustStore(other.caPem());  // the same roots: the same store
    EXPECT_EQ(again, replacement);
    X509_STORE_free(again);
    X509_STORE_free(replacement);
    EXPECT_FALSE(freed(replacement)) << "the shared reference keeps it for the next connection";
}

}  // namespace
}  // namespace qm
