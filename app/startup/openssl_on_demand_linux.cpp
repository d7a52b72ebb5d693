// libcrypto, loaded at the first call of one of its functions rather than when the installer
// starts. Linked directly, it was mapped and bound (eagerly: it is built with BIND_NOW) before the
// first frame, though nothing calls it until the installation runs (SHA-256, the signatures, the
// transfer lanes' certificate store).
//
// Each OpenSSL function the app library calls is defined here under its own name, so that the
// code calling it (base, codesign, transfer, ...) stays as it is; the definitions are hidden, so
// they stand in for libcrypto inside the app library only and never for libcrypto's own calls
// once it is loaded. Each resolves the real function from libcrypto.so.3 on its first call. A
// libcrypto that cannot be loaded ends the process with the reason, as the dynamic loader did
// when it could not map a linked one.
//
// An OpenSSL function called in the app library but missing from this list links libcrypto
// again; test_openssl_on_demand says so.
#include <dlfcn.h>
#include <strings.h>
#include <sys/types.h>

#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// Everything from here on is hidden: OpenSSL's declarations and the definitions below.
#pragma GCC visibility push(hidden)
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

[[noreturn]] void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "Quillmere Installer: %s: %s\n", what, detail != nullptr ? detail : "");
    std::abort();
}

void* libcrypto() {
    // Local: its symbols never stand in for another library's. Never unloaded.
    static void* const library = [] {
        void* opened = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (opened == nullptr) {
            fail("libcrypto could not be loaded", ::dlerror());
        }
        return opened;
    }();
    return library;
}

template <typename Function>
Function resolve(const char* name) {
    auto* function = reinterpret_cast<Function>(::dlsym(libcrypto(), name));
    if (function == nullptr) {
        fail("libcrypto has no function", name);
    }
    return function;
}

}  // namespace

// Defines name(parameters) to call libcrypto's name with arguments, resolved once.
#define QM_FROM_LIBCRYPTO(result, name, parameters, arguments)    \
    result name parameters {                                      \
        static const auto real = resolve<decltype(&name)>(#name); \
        return real arguments;                                    \
    }

extern "C" {

QM_FROM_LIBCRYPTO(long, BIO_ctrl, (BIO * bio, int command, long number, void* pointer),
                  (bio, command, number, pointer))
QM_FROM_LIBCRYPTO(int, BIO_free, (BIO * bio), (bio))
QM_FROM_LIBCRYPTO(BIO*, BIO_new, (const BIO_METHOD* type), (type))
QM_FROM_LIBCRYPTO(BIO*, BIO_new_mem_buf, (const void* buffer, int length), (buffer, length))
QM_FROM_LIBCRYPTO(const BIO_METHOD*, BIO_s_mem, (void), ())
QM_FROM_LIBCRYPTO(void, ERR_clear_error, (void), ())
QM_FROM_LIBCRYPTO(void, ERR_error_string_n, (unsigned long error, char* buffer, size_t length),
                  (error, buffer, length))
QM_FROM_LIBCRYPTO(unsigned long, ERR_get_error, (void), ())
QM_FROM_LIBCRYPTO(int, EVP_DigestFinal_ex,
                  (EVP_MD_CTX * context, unsigned char* digest, unsigned int* size),
                  (context, digest, size))
QM_FROM_LIBCRYPTO(int, EVP_DigestInit_ex2,
                  (EVP_MD_CTX * context, const EVP_MD* type, const OSSL_PARAM parameters[]),
                  (context, type, parameters))
QM_FROM_LIBCRYPTO(int, EVP_DigestSign,
                  (EVP_MD_CTX * context, unsigned char* signature, size_t* signatureLength,
                   const unsigned char* data, size_t dataLength),
                  (context, signature, signatureLength, data, dataLength))
QM_FROM_LIBCRYPTO(int, EVP_DigestSignInit,
                  (EVP_MD_CTX * context, EVP_PKEY_CTX** keyContext, const EVP_MD* type,
                   ENGINE* engine, EVP_PKEY* key),
                  (context, keyContext, type, engine, key))
QM_FROM_LIBCRYPTO(int, EVP_DigestUpdate, (EVP_MD_CTX * context, const void* data, size_t length),
                  (context, data, length))
QM_FROM_LIBCRYPTO(int, EVP_DigestVerify,
                  (EVP_MD_CTX * context, const unsigned char* signature, size_t signatureLength,
                   const unsigned char* data, size_t dataLength),
                  (context, signature, signatureLength, data, dataLength))
QM_FROM_LIBCRYPTO(int, EVP_DigestVerifyInit,
                  (EVP_MD_CTX * context, EVP_PKEY_CTX** keyContext, const EVP_MD* type,
                   ENGINE* engine, EVP_PKEY* key),
                  (context, keyContext, type, engine, key))
QM_FROM_LIBCRYPTO(void, EVP_MD_CTX_free, (EVP_MD_CTX * context), (context))
QM_FROM_LIBCRYPTO(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
QM_FROM_LIBCRYPTO(EVP_MD*, EVP_MD_fetch,
                  (OSSL_LIB_CTX * library, const char* algorithm, const char* properties),
                  (library, algorithm, properties))
QM_FROM_LIBCRYPTO(void, EVP_MD_free, (EVP_MD * digest), (digest))
QM_FROM_LIBCRYPTO(void, EVP_PKEY_free, (EVP_PKEY * key), (key))
QM_FROM_LIBCRYPTO(const char*, EVP_PKEY_get0_type_name, (const EVP_PKEY* key), (key))
QM_FROM_LIBCRYPTO(int, EVP_PKEY_get_id, (const EVP_PKEY* key), (key))
QM_FROM_LIBCRYPTO(int, EVP_PKEY_get_raw_public_key,
                  (const EVP_PKEY* key, unsigned char* publicKey, size_t* length),
                  (key, publicKey, length))
QM_FROM_LIBCRYPTO(EVP_PKEY*, EVP_PKEY_new_raw_public_key,
                  (int type, ENGINE* engine, const unsigned char* publicKey, size_t length),
                  (type, engine, publicKey, length))
QM_FROM_LIBCRYPTO(EVP_PKEY*, PEM_read_bio_PUBKEY,
                  (BIO * bio, EVP_PKEY** key, pem_password_cb* callback, void* data),
                  (bio, key, callback, data))
QM_FROM_LIBCRYPTO(EVP_PKEY*, PEM_read_bio_PrivateKey,
                  (BIO * bio, EVP_PKEY** key, pem_password_cb* callback, void* data),
                  (bio, key, callback, data))
QM_FROM_LIBCRYPTO(X509*, PEM_read_bio_X509,
                  (BIO * bio, X509** certificate, pem_password_cb* callback, void* data),
                  (bio, certificate, callback, data))
QM_FROM_LIBCRYPTO(int, PEM_write_bio_PUBKEY, (BIO * bio, const EVP_PKEY* key), (bio, key))
QM_FROM_LIBCRYPTO(int, PEM_write_bio_PrivateKey,
                  (BIO * bio, const EVP_PKEY* key, const EVP_CIPHER* cipher,
                   const unsigned char* passphrase, int passphraseLength, pem_password_cb* callback,
                   void* data),
                  (bio, key, cipher, passphrase, passphraseLength, callback, data))
QM_FROM_LIBCRYPTO(int, X509_STORE_add_cert, (X509_STORE * store, X509* certificate),
                  (store, certificate))
QM_FROM_LIBCRYPTO(void, X509_STORE_free, (X509_STORE * store), (store))
QM_FROM_LIBCRYPTO(X509_STORE*, X509_STORE_new, (void), ())
QM_FROM_LIBCRYPTO(int, X509_STORE_set_default_paths, (X509_STORE * store), (store))
QM_FROM_LIBCRYPTO(int, X509_STORE_up_ref, (X509_STORE * store), (store))
QM_FROM_LIBCRYPTO(void, X509_free, (X509 * certificate), (certificate))

// Variadic: the arguments after type are read as libcrypto reads them, a size_t of bits for
// "RSA" and a curve name for "EC"; every other type takes none.
EVP_PKEY* EVP_PKEY_Q_keygen(OSSL_LIB_CTX* library, const char* properties, const char* type, ...) {
    static const auto real = resolve<decltype(&EVP_PKEY_Q_keygen)>("EVP_PKEY_Q_keygen");
    std::va_list more;
    va_start(more, type);
    EVP_PKEY* key = nullptr;
    if (type != nullptr && ::strcasecmp(type, "RSA") == 0) {
        const size_t bits = va_arg(more, size_t);
        key = real(library, properties, type, bits);
    } else if (type != nullptr && ::strcasecmp(type, "EC") == 0) {
        const char* curve = va_arg(more, const char*);
        key = real(library, properties, type, curve);
    } else {
        key = real(library, properties, type);
    }
    va_end(more);
    return key;
}

}  // extern "C"

#pragma GCC visibility pop
