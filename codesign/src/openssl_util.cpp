#include "openssl_util.h"

#include <openssl/err.h>

#include <QFile>

#include "codesign/signature_error.h"

namespace qm::codesign {

namespace {

// Key files are a few hundred bytes; anything far larger is not a key.
constexpr qint64 maxKeyFileSize = 64 * 1024;

}  // namespace

QString takeOpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return QStringLiteral("no further detail from OpenSSL");
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

BioPtr memoryBio(const QByteArray& bytes) {
    BioPtr bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
    if (!bio) {
        throw SignatureError(
            QStringLiteral("OpenSSL cannot allocate a buffer: %1").arg(takeOpenSslError()));
    }
    return bio;
}

QByteArray readKeyFile(const QString& path, const QString& role) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SignatureError(
            QStringLiteral("cannot read the %1 file %2: %3").arg(role, path, file.errorString()));
    }
    const QByteArray bytes = file.read(maxKeyFileSize + 1);
    if (bytes.size() > maxKeyFileSize) {
        throw SignatureError(
            QStringLiteral("the %1 file %2 is too large to be a key").arg(role, path));
    }
    return bytes;
}

QByteArray sha256(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.constData(), static_cast<std::size_t>(bytes.size()), digest, &size,
                   EVP_sha256(), nullptr) != 1) {
        throw SignatureError(QStringLiteral("SHA-256 failed: %1").arg(takeOpenSslError()));
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size));
}

}  // namespace qm::codesign
