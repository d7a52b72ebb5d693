// SHA-256 of open files, read as a stream through one reusable buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"

namespace qm::codesign {

class FileDigest {
public:
    FileDigest();
    ~FileDigest();
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;

    // Lower-case hex SHA-256 of everything left to read from fd. Throws SignatureError naming
    // path when a read fails.
    std::string sha256Hex(int fd, const std::string& path);

    // Copies everything left to read from `from` to `to` and returns the lower-case hex SHA-256
    // of the bytes written. Throws SignatureError naming path when a read fails or when `from`
    // holds more than maxBytes (it grew while being copied), CopyWriteError when a write fails.
    std::string copyWithSha256Hex(int from, int to, std::uint64_t maxBytes,
                                  const std::string& path);

    // Hashes everything left to read from `from`, as sha256Hex does, and writes the first
    // writeLimit bytes of it to `to`. Throws SignatureError naming path when a read fails and
    // CopyWriteError when a write fails.
    std::string copyPrefixWithSha256Hex(int from, int to, std::uint64_t writeLimit,
                                        const std::string& path);

private:
    void start();
    void writeAll(int to, std::size_t count, const std::string& path);
    std::string finish(const std::string& path);
    std::size_t readSome(int fd, const std::string& path);

    std::optional<Sha256> _hash;
    std::vector<unsigned char> _buffer;
};

}  // namespace qm::codesign
