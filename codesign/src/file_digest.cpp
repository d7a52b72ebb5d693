#include "file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codesign/signature_error.h"
#include "hex.h"
#include "manifest_entry.h"

namespace qm::codesign {

namespace {

// Large reads keep the system-call count low on big application files.
constexpr std::size_t bufferSize = 1 << 20;

}  // namespace

struct FileDigest::OpenSsl {
    EVP_MD* md = nullptr;
    EVP_MD_CTX* context = nullptr;
    ~OpenSsl() {
        EVP_MD_CTX_free(context);
        EVP_MD_free(md);
    }
};

FileDigest::FileDigest() : _openssl(std::make_unique<OpenSsl>()), _buffer(bufferSize) {
    _openssl->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    _openssl->context = EVP_MD_CTX_new();
    if (!_openssl->md || !_openssl->context) {
        throw SignatureError(QStringLiteral("cannot set up SHA-256 in OpenSSL"));
    }
}

FileDigest::~FileDigest() = default;

std::string FileDigest::sha256Hex(int fd, const std::string& path) {
    if (EVP_DigestInit_ex2(_openssl->context, _openssl->md, nullptr) != 1) {
        throw SignatureError(QStringLiteral("cannot start SHA-256 of %1").arg(displayPath(path)));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        const ssize_t got = ::read(fd, _buffer.data(), _buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SignatureError(QStringLiteral("unreadable file %1: %2")
                                     .arg(displayPath(path), QString::fromUtf8(strerror(errno))));
        }
        if (got == 0) {
            break;
        }
        EVP_DigestUpdate(_openssl->context, _buffer.data(), static_cast<std::size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(_openssl->context, digest, &size) != 1) {
        throw SignatureError(QStringLiteral("cannot finish SHA-256 of %1").arg(displayPath(path)));
    }
    return toHex(digest, size);
}

}  // namespace qm::codesign
