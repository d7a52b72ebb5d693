// The signed part of the release manifest: a DSSE envelope under the key "signed" whose payload
// names, for each kind of processor, the image's URL, size and SHA-256, and the release's version,
// build number and expiry.
//
// Contract
// - openSignedRelease() accepts an envelope only when its payloadType is releasePayloadType, one
//   of its signatures is the trusted key's Ed25519 signature over the DSSE pre-authentication
//   encoding of the payload, and the payload is the documented JSON (no duplicate keys, build and
//   sizes non-negative integers, sha256 64 lower-case hex digits, issued and expires ISO 8601).
//   An image's optional "index" ({url, size, sha256}) is read the same way, but a malformed one
//   only leaves SignedImage::index empty.
// - checkSignedManifest() then refuses a release that expired more than maxClockSkew ago, that has
//   no image for this machine's key, whose signed URL differs from the plain key's URL, or whose
//   build is older than the installed one. The same or a newer build proceeds.
// - Every refusal is a ReleaseRefused whose text says which check failed; it carries no marker of
//   the error dialog, so the user sees the generic error and the manual download.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <chrono>
#include <optional>

#include "base/errors.h"
#include "codesign/public_key.h"

namespace qm {

inline constexpr const char* releasePayloadType = "application/vnd.quillmere.release+json";
// The manifest key holding the envelope.
inline constexpr const char* signedManifestKey = "signed";
// A payload beyond this is refused before it is parsed.
inline constexpr qsizetype maxReleasePayloadSize = 64 * 1024;
inline constexpr std::chrono::minutes maxClockSkew{5};

// A signed release cannot be used; the text says why.
class ReleaseRefused : public Error {
public:
    using Error::Error;
};

// The index published beside an image, for updates that fetch only what changed.
struct SignedIndexRef {
    QString url;
    qint64 size = 0;
    QByteArray sha256;  // 32 raw bytes

    bool operator==(const SignedIndexRef& other) const = default;
};

struct SignedImage {
    QString url;
    qint64 size = 0;
    QByteArray sha256;  // 32 raw bytes
    // The image's "index" entry. A malformed one leaves it empty and says why in indexRefusal:
    // the image itself stays usable, only the update falls back to it.
    std::optional<SignedIndexRef> index;
    QString indexRefusal;
};

struct SignedRelease {
    QString version;
    qint64 build = 0;
    QDateTime issued;
    QDateTime expires;
    QMap<QString, SignedImage> images;  // by manifest key ("macM1", "macIntel")
};

// The payload of a DSSE envelope (a JSON object) after its signature by trustedKey was checked.
SignedRelease openSignedRelease(const QJsonValue& envelope, const codesign::PublicKey& trustedKey);

// The signed image for this machine's key out of a whole manifest, raw its bytes as received (for
// the duplicate-key check) and manifest their parsed object. installedBuild is the build of the
// installed bundle, if any.
SignedImage checkSignedManifest(const QByteArray& raw, const QJsonObject& manifest,
                                const QString& key, const codesign::PublicKey& trustedKey,
                                std::optional<qint64> installedBuild, const QDateTime& now);

// The payload's JSON text as the publisher signs it (compact, keys sorted).
QByteArray releasePayloadJson(const SignedRelease& release);

// The name of the first key that occurs twice in one object of the JSON text json, which must
// already parse; nothing when every key is unique.
std::optional<QString> duplicateJsonKey(const QByteArray& json);

}  // namespace qm
