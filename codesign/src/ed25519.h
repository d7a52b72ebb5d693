// Ed25519 signing and verification of byte strings with OpenSSL.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

#include "codesign/public_key.h"
#include "openssl_util.h"

namespace qm::codesign {

inline constexpr qsizetype ed25519SignatureSize = 64;

class PrivateKey {
public:
    // Reads an unencrypted PKCS#8 PEM Ed25519 private key; throws SignatureError naming the file.
    static PrivateKey load(const QString& pemPath);
    // A fresh random key.
    static PrivateKey generate();

    PublicKey publicKey() const;
    QByteArray sign(const std::string& message) const;
    // The key as PKCS#8 PEM, and its public half as SubjectPublicKeyInfo PEM.
    QByteArray privatePem() const;
    QByteArray publicPem() const;

private:
    explicit PrivateKey(PkeyPtr key) : _key(std::move(key)) {}
    PkeyPtr _key;
};

// True when signature is key's Ed25519 signature of message.
bool ed25519Verify(const PublicKey& key, const std::string& message, const QByteArray& signature);

// The raw public key of an Ed25519 EVP_PKEY; throws SignatureError for other key kinds.
QByteArray rawEd25519PublicKey(EVP_PKEY* key, const QString& source);

}  // namespace qm::codesign
