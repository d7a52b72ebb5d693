// An Ed25519 public key: the identity of a signing team.
#pragma once

#include <QByteArray>
#include <QString>
#include <utility>

namespace qm::codesign {

class PublicKey {
public:
    static constexpr qsizetype rawSize = 32;

    // The key from its 32 raw bytes; throws SignatureError for any other length.
    static PublicKey fromRaw(const QByteArray& raw);
    // The key from a PEM file holding a SubjectPublicKeyInfo of an Ed25519 key; throws
    // SignatureError naming the file when it cannot be read or holds another kind of key.
    static PublicKey load(const QString& pemPath);
    // The key from PEM text of the same kind; origin names where the text came from in errors.
    static PublicKey fromPem(const QByteArray& pem, const QString& origin);

    const QByteArray& raw() const { return _raw; }
    // Short form shown to people: the first 8 bytes of SHA-256 of the raw key, 16 hex digits.
    QString fingerprint() const;

    bool operator==(const PublicKey& other) const = default;

private:
    explicit PublicKey(QByteArray raw) : _raw(std::move(raw)) {}
    QByteArray _raw;
};

}  // namespace qm::codesign
