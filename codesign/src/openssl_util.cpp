/*
 * Wraps OpenSSL and file calls so that failures come out as SignatureError with a readable reason.
 * Callers ask for the queued OpenSSL error right after a failed call, since the queue holds
 * whatever the thread left there.
 */
#include "openssl_util.h"

#include <openssl/err.h>

#include <QFile>

#include "base/sha256.h"
#include "codesign/signature_error.h"

namespace qm::codesign {

namespace {

// Key files are a few hundred bytes; anything far larger is not a key.
constexpr qint64 maxKeyFileSize = 64 * 1024;

}  // namespace

QString takeOpenSslError() {
    const unsigned long code = ERR_get_error();
    // Later errors are dropped too, so a following failure is not explained by a stale one.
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
    // Asking for one byte more than the limit tells a file of exactly 65536 bytes, which passes,
    // from a longer one, which yields 65537 and is refused.
    const QByteArray bytes = file.read(maxKeyFileSize + 1);
    if (bytes.size() > maxKeyFileSize) {
        throw SignatureError(
            QStringLiteral("the %1 file %2 is too large to be a key").arg(role, path));
    }
    return bytes;
}

QByteArray sha256(const QByteArray& bytes) {
    try {
        // The result is the 32 raw digest bytes, not hex text.
        const Sha256::Digest digest = sha256Of(std::string_view(bytes.constData(), bytes.size()));
        return QByteArray(reinterpret_cast<const char*>(digest.data()),
                          static_cast<qsizetype>(digest.size()));
    } catch (const std::runtime_error& error) {
        throw SignatureError(
            QStringLiteral("SHA-256 failed: %1").arg(QString::fromUtf8(error.what())));
    }
}

}  // namespace qm::codesign
