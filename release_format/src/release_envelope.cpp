// The release's DSSE envelope: its payload type, its base64 payload, and a signature by the
// trusted key over the pre-authentication encoding.
#include <QJsonArray>
#include <QStringList>

#include "codesign/message_signature.h"
#include "release_reading.h"

namespace qm {

using namespace release_reading;

// Checks the envelope from the outside in: payload type, payload size, base64, then the
// signatures. The payload's JSON is not parsed until a signature by trustedKey has been verified.
SignedRelease openSignedRelease(const QJsonValue& envelope, const codesign::PublicKey& trustedKey) {
    if (!envelope.isObject()) {
        refuse(QStringLiteral("its signed envelope is not a JSON object"));
    }
    const QJsonObject object = envelope.toObject();
    const QJsonValue type = object.value(QStringLiteral("payloadType"));
    if (!type.isString()) {
        refuse(QStringLiteral("its signed envelope has no payloadType text"));
    }
    if (type.toString() != QLatin1String(releasePayloadType)) {
        refuse(QStringLiteral("its signed envelope has the unknown payload type \"%1\"")
                   .arg(type.toString().left(80)));
    }
    const QJsonValue encodedPayload = object.value(QStringLiteral("payload"));
    // Bounds the encoded text before it is decoded. Base64 turns each 3 bytes, or a rest of them,
    // into 4 characters, so 65536 bytes allow (65536 + 2) / 3 * 4 = 87384 characters.
    if (encodedPayload.isString() &&
        encodedPayload.toString().size() > (maxReleasePayloadSize + 2) / 3 * 4) {
        refuse(QStringLiteral("its signed payload is larger than %1 bytes")
                   .arg(maxReleasePayloadSize));
    }
    const QByteArray payload = strictBase64(encodedPayload, QStringLiteral("payload"));
    const QJsonValue signatures = object.value(QStringLiteral("signatures"));
    if (!signatures.isArray() || signatures.toArray().isEmpty()) {
        refuse(QStringLiteral("its signed envelope has no signatures"));
    }
    // The signature covers the payload type together with the decoded payload, not the base64
    // text, so a payload signed under another type does not verify here.
    const QByteArray signedBytes = codesign::dssePreAuthEncoding(type.toString().toUtf8(), payload);
    QStringList signers;
    bool verified = false;
    // The loop goes on after a match: every entry must be well formed, and a malformed one refuses
    // the envelope even beside a valid signature. Well-formed signatures by other keys are
    // tolerated.
    for (const QJsonValue& entry : signatures.toArray()) {
        if (!entry.isObject()) {
            refuse(QStringLiteral("a signature of its envelope is not a JSON object"));
        }
        const QByteArray signature =
            strictBase64(entry.toObject().value(QStringLiteral("sig")), QStringLiteral("sig"));
        if (signature.size() != codesign::messageSignatureSize) {
            refuse(QStringLiteral("a signature of its envelope is %1 bytes long, not %2")
                       .arg(signature.size())
                       .arg(codesign::messageSignatureSize));
        }
        // The keyid is not covered by the signature, so it serves only the error text and has no
        // say in which key is tried.
        signers << entry.toObject().value(QStringLiteral("keyid")).toString().left(64);
        if (codesign::verifyMessage(trustedKey, signedBytes, signature)) {
            verified = true;
        }
    }
    if (!verified) {
        refuse(QStringLiteral("no valid signature by this installer's signer %1 (a bad signature "
                              "or another signer: keyid %2)")
                   .arg(trustedKey.fingerprint(), signers.join(QStringLiteral(", "))));
    }
    // Parses the same bytes that went into the verified encoding, rather than decoding the
    // envelope's text again.
    return parsePayload(payload);
}

}  // namespace qm
