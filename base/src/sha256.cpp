/*
 * Computes SHA-256 digests with OpenSSL, from data added in pieces or handed over whole. Each
 * Sha256 owns a context that is started on construction, so add can follow directly. finish takes
 * the digest and starts the context again, which lets one object hash several messages in turn.
 * The hex variants pass the same digest through hexOf.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qm {

namespace {

std::string hexOf(const void* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string hex;
    hex.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: the byte 0xa7 becomes a, then 7.
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0f]);
    }
    return hex;
}

}  // namespace

struct Sha256::Context {
    // Fetched once per hash, not at every start: an implicit fetch costs a lookup each time.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();

    Context() {
        if (md == nullptr || context == nullptr) {
            // The destructor does not run when the constructor throws, so whichever of the two was
            // obtained is freed here; both free functions accept null.
            release();
            throw std::runtime_error("cannot set up SHA-256 in OpenSSL");
        }
        start();
    }
    ~Context() { release(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void start() {
        if (EVP_DigestInit_ex2(context, md, nullptr) != 1) {
            throw std::runtime_error("cannot start a SHA-256 digest");
        }
    }
    void release() {
        EVP_MD_CTX_free(context);
        EVP_MD_free(md);
    }
};

Sha256::Sha256() : _context(std::make_unique<Context>()) {}
// Defaulted here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;
// The source is left without a context and must not be used for hashing until another Sha256 is
// assigned to it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::add(const void* data, std::size_t size) {
    EVP_DigestUpdate(_context->context, data, size);
}

// Drops whatever was added since the last start.
void Sha256::restart() {
    _context->start();
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_context->context, digest.data(), &length) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("cannot finish a SHA-256 digest");
    }
    // A finalized context takes no more data until it is initialized again.
    _context->start();
    return digest;
}

std::string Sha256::finishHex() {
    const Digest digest = finish();
    return hexOf(digest.data(), digest.size());
}

Sha256::Digest sha256Of(std::string_view bytes) {
    Sha256 hash;
    hash.add(bytes.data(), bytes.size());
    return hash.finish();
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.add(bytes.data(), bytes.size());
    return hash.finishHex();
}

}  // namespace qm
