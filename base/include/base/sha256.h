// SHA-256 of bytes fed piece by piece (OpenSSL): the one hash of the project, for the image as it
// downloads, files as they are copied or assembled, and whole bodies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // Throws std::runtime_error when OpenSSL offers no SHA-256.
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, std::size_t size);
    // Forgets everything added.
    void restart();
    // The digest of everything added since the start or the last finish; the hash starts again.
    Digest finish();
    // The same as lower-case hex.
    std::string finishHex();

private:
    struct Context;
    std::unique_ptr<Context> _context;
};

// The SHA-256 of bytes, and the same as lower-case hex.
Sha256::Digest sha256Of(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

}  // namespace qm
