/*
 * Computes SHA-256 digests with an OpenSSL context that is ready for data from construction on and
 * is started again by finishHex(), so one stream can hash several files in turn.
 */
#include "delta_update/sha256_stream.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qm::delta {

struct Sha256Stream::Context {
    Context() : md(EVP_MD_CTX_new()) { start(); }
    ~Context() { EVP_MD_CTX_free(md); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void start() {
        if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("cannot compute a SHA-256 digest");
        }
    }

    EVP_MD_CTX* md;
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {}
Sha256Stream::~Sha256Stream() = default;
// Moving hands over the context: the source is left with a null context_ and must not be fed or
// finished until it is assigned a new one.
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::add(const char* data, qint64 size) {
    EVP_DigestUpdate(context_->md, data, static_cast<size_t>(size));
}

std::string Sha256Stream::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    context_->start();
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first: byte 0xa7 gives 'a', then '7', so 32 bytes make 64
        // characters.
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0f]);
    }
    return hex;
}

}  // namespace qm::delta
