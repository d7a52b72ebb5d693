// Ed25519 signatures of byte strings other than bundles (the release manifest), with the same keys
// that sign bundles.
#pragma once

#include <QByteArray>
#include <QString>

#include "codesign/public_key.h"

namespace qm::codesign {

inline constexpr qsizetype messageSignatureSize = 64;

// The DSSE pre-authentication encoding of a payload: "DSSEv1" SP LEN(type) SP type SP
// LEN(payload) SP payload, lengths as ASCII decimal. What a DSSE envelope's signatures sign.
QByteArray dssePreAuthEncoding(const QByteArray& payloadType, const QByteArray& payload);

// key's Ed25519 signature of message with the private key file (PKCS#8 PEM); throws
// SignatureError naming the file when it cannot be read or is not an Ed25519 key.
QByteArray signMessage(const QString& privateKeyPath, const QByteArray& message);

// The public half of a private key file; throws SignatureError like signMessage.
PublicKey publicKeyOfPrivateKey(const QString& privateKeyPath);

// True when signature is key's Ed25519 signature of message (false for a wrong length too).
bool verifyMessage(const PublicKey& key, const QByteArray& message, const QByteArray& signature);

}  // namespace qm::codesign
