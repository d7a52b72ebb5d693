// SHA-256 of open files, read as a stream through one reusable buffer.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

private:
    struct OpenSsl;
    std::unique_ptr<OpenSsl> _openssl;
    std::vector<unsigned char> _buffer;
};

}  // namespace qm::codesign
