/*
 * Builds Ed25519 public keys from raw bytes or PEM text and derives a short fingerprint. load()
 * and fromPem() both end in fromRaw(), so its length check covers them too.
 */
#include "codesign/public_key.h"

#include <openssl/pem.h>

#include "codesign/signature_error.h"
#include "ed25519.h"
#include "hex.h"
#include "openssl_util.h"

namespace qm::codesign {

namespace {

constexpr qsizetype fingerprintBytes = 8;

}  // namespace

PublicKey PublicKey::fromRaw(const QByteArray& raw) {
    if (raw.size() != rawSize) {
        throw SignatureError(QStringLiteral("an Ed25519 public key has %1 bytes, not %2")
                                 .arg(rawSize)
                                 .arg(raw.size()));
    }
    return PublicKey(raw);
}

PublicKey PublicKey::load(const QString& pemPath) {
    return fromPem(readKeyFile(pemPath, QStringLiteral("public key")), pemPath);
}

PublicKey PublicKey::fromPem(const QByteArray& pem, const QString& origin) {
    const BioPtr bio = memoryBio(pem);
    const PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        throw SignatureError(
            QStringLiteral("%1 is not a PEM public key: %2").arg(origin, takeOpenSslError()));
    }
    return fromRaw(rawEd25519PublicKey(key.get(), origin));
}

QString PublicKey::fingerprint() const {
    // Eight of the 32 digest bytes give 16 hex digits; different keys could in principle share
    // them, so the fingerprint does not replace comparing the keys.
    return QString::fromStdString(toHex(sha256(_raw).left(fingerprintBytes)));
}

}  // namespace qm::codesign
