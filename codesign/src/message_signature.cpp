/*
 * Signs and verifies byte messages with Ed25519 keys, and frames a typed payload into one
 * unambiguous byte string.
 */
#include "codesign/message_signature.h"

#include "ed25519.h"

namespace qm::codesign {

QByteArray dssePreAuthEncoding(const QByteArray& payloadType, const QByteArray& payload) {
    // Both sizes are byte counts, which fix where type and payload end: type "a/b" with payload
    // "hello" gives "DSSEv1 3 a/b 5 hello".
    return QByteArray("DSSEv1 ") + QByteArray::number(payloadType.size()) + ' ' + payloadType +
           ' ' + QByteArray::number(payload.size()) + ' ' + payload;
}

QByteArray signMessage(const QString& privateKeyPath, const QByteArray& message) {
    return PrivateKey::load(privateKeyPath).sign(message.toStdString());
}

PublicKey publicKeyOfPrivateKey(const QString& privateKeyPath) {
    return PrivateKey::load(privateKeyPath).publicKey();
}

bool verifyMessage(const PublicKey& key, const QByteArray& message, const QByteArray& signature) {
    return signature.size() == messageSignatureSize &&
           ed25519Verify(key, message.toStdString(), signature);
}

}  // namespace qm::codesign
