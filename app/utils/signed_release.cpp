/*
 * Decides whether a release manifest may be used, by checking a signed envelope inside it against
 * one trusted key. checkSignedManifest() drives the work: it looks for repeated keys, has
 * openSignedRelease() verify the envelope and parse its payload, and then compares expiry, image,
 * URL and build number. The payload is parsed only after a signature over exactly those bytes has
 * verified. Each broken rule ends in a ReleaseRefused thrown through refuse(), with the one
 * exception of a bad index, which is noted on its image. releasePayloadJson() goes the other way
 * and writes a release as payload JSON.
 */
#include "utils/signed_release.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <cmath>
#include <vector>

#include "codesign/message_signature.h"
#include "utils/info_plist.h"

namespace qm {
namespace {

// Largest integer a JSON number holds exactly as a double.
constexpr double kMaxJsonInteger = 9007199254740992.0;
constexpr qsizetype kSha256Size = 32;

// Never returns, so callers can use a value right after the check that guards it, without an else
// branch.
[[noreturn]] void refuse(const QString& why) {
    throw ReleaseRefused(QStringLiteral("The release manifest is refused: ") + why);
}

[[noreturn]] void refusePayload(const QString& why) {
    refuse(QStringLiteral("its signed payload is not the documented release JSON (%1)").arg(why));
}

// Only canonical standard base64: one text for one byte string. A character outside Latin-1
// becomes '?', which is not base64 either.
QByteArray strictBase64(const QJsonValue& value, const QString& what) {
    if (!value.isString()) {
        refuse(QStringLiteral("the envelope's %1 is not a text").arg(what));
    }
    const QByteArray encoded = value.toString().toLatin1();
    // The decoder stops at the first character that is not base64 and then yields no value.
    const auto decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again and comparing rejects other spellings of the same bytes. "QQ==" and "QR=="
    // both stand for the single byte "A", but only "QQ==" comes back from toBase64(), and "QQ"
    // without padding fails the same way.
    if (!decoded || decoded.decoded.toBase64() != encoded) {
        refuse(QStringLiteral("the envelope's %1 is not valid base64").arg(what));
    }
    return *decoded;
}

qint64 nonNegativeInteger(const QJsonObject& object, const QString& key, const QString& where) {
    const QJsonValue value = object.value(key);
    // A missing key or a value that is not a number takes the default -1 and is refused. 1.5 fails
    // the trunc() comparison; 0 passes. The upper limit keeps the cast to qint64 exact.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > kMaxJsonInteger ||
        std::trunc(number) != number) {
        refusePayload(QStringLiteral("%1 \"%2\" is not a non-negative integer").arg(where, key));
    }
    return static_cast<qint64>(number);
}

QString text(const QJsonObject& object, const QString& key, const QString& where) {
    const QJsonValue value = object.value(key);
    // Also covers a missing key, which value() returns as an undefined value.
    if (!value.isString()) {
        refusePayload(QStringLiteral("%1 \"%2\" is not a text").arg(where, key));
    }
    return value.toString();
}

QDateTime instant(const QJsonObject& object, const QString& key) {
    const QString value = text(object, key, QStringLiteral("the release's"));
    const QDateTime parsed = QDateTime::fromString(value, Qt::ISODate);
    // A time without a zone would mean a different moment on each machine. "2030-01-01T00:00:00"
    // parses as local time and is refused; with a "Z" or an offset such as "+02:00" it is
    // accepted.
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime) {
        refusePayload(QStringLiteral("\"%1\" is not an ISO 8601 time with a zone: %2")
                          .arg(key, value.left(64)));
    }
    return parsed.toUTC();
}

QByteArray rawDigest(const QJsonObject& object, const QString& where) {
    const QString digest = text(object, QStringLiteral("sha256"), where);
    const QByteArray raw = QByteArray::fromHex(digest.toLatin1());
    // fromHex() skips characters that are not hex digits, so its result alone proves little. The
    // length checks and the comparison with the re-encoded text leave exactly one spelling per
    // digest; upper-case digits fail the comparison.
    if (digest.size() != 2 * kSha256Size || raw.size() != kSha256Size ||
        raw.toHex() != digest.toLatin1()) {
        refusePayload(QStringLiteral("%1 \"sha256\" is not 64 lower-case hex digits").arg(where));
    }
    return raw;
}

SignedIndexRef indexRef(const QString& key, const QJsonValue& value) {
    const QString where = QStringLiteral("the index of the image \"%1\":").arg(key);
    if (!value.isObject()) {
        refusePayload(QStringLiteral("the index of the image \"%1\" is not an object").arg(key));
    }
    const QJsonObject object = value.toObject();
    SignedIndexRef result;
    result.url = text(object, QStringLiteral("url"), where);
    result.size = nonNegativeInteger(object, QStringLiteral("size"), where);
    result.sha256 = rawDigest(object, where);
    return result;
}

SignedImage image(const QString& key, const QJsonValue& value) {
    const QString where = QStringLiteral("the image \"%1\":").arg(key);
    if (!value.isObject()) {
        refusePayload(QStringLiteral("the image \"%1\" is not an object").arg(key));
    }
    const QJsonObject object = value.toObject();
    SignedImage result;
    result.url = text(object, QStringLiteral("url"), where);
    result.size = nonNegativeInteger(object, QStringLiteral("size"), where);
    result.sha256 = rawDigest(object, where);
    // The index is optional. A malformed one does not refuse the image: result.index stays empty
    // and the reason is kept in indexRefusal for the caller. Faults in url, size or sha256 of the
    // image itself still throw and refuse the whole release.
    if (object.contains(QStringLiteral("index"))) {
        try {
            result.index = indexRef(key, object.value(QStringLiteral("index")));
        } catch (const ReleaseRefused& refusal) {
            result.indexRefusal = refusal.text();
        }
    }
    return result;
}

SignedRelease parsePayload(const QByteArray& payload) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError) {
        refusePayload(
            QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    }
    if (!document.isObject()) {
        refusePayload(QStringLiteral("not a JSON object"));
    }
    // The parsed document holds one value per key and cannot show a repetition, so the raw bytes
    // are scanned. This comes after the parse because the scan relies on well-formed JSON.
    if (const auto duplicate = duplicateJsonKey(payload)) {
        refusePayload(QStringLiteral("the key \"%1\" occurs twice").arg(duplicate->left(64)));
    }
    const QJsonObject object = document.object();
    SignedRelease release;
    release.version = text(object, QStringLiteral("version"), QStringLiteral("the release's"));
    release.build = nonNegativeInteger(object, QStringLiteral("build"), QStringLiteral("the"));
    release.issued = instant(object, QStringLiteral("issued"));
    release.expires = instant(object, QStringLiteral("expires"));
    const QJsonValue images = object.value(QStringLiteral("images"));
    if (!images.isObject()) {
        refusePayload(QStringLiteral("\"images\" is not an object"));
    }
    const QJsonObject imageObject = images.toObject();
    // Each image is checked, not just the one for this machine, so a single malformed entry
    // refuses the release.
    for (auto it = imageObject.begin(); it != imageObject.end(); ++it) {
        release.images.insert(it.key(), image(it.key(), it.value()));
    }
    return release;
}

// Where the text of a JSON string starting at json[start] ('"') ends: the index of its closing
// quote.
qsizetype stringEnd(const QByteArray& json, qsizetype start) {
    for (qsizetype i = start + 1; i < json.size(); ++i) {
        if (json[i] == '\\') {
            // Skips the escaped character, so in "a\"b" the inner quote does not end the string,
            // and in "a\\" the second backslash does not hide the closing quote.
            ++i;
        } else if (json[i] == '"') {
            return i;
        }
    }
    // Without a closing quote the result is one past the last character, which makes the caller's
    // loop end.
    return json.size();
}

}  // namespace

// Scans the raw text with a stack holding one level per open object or array, each object having
// its own key set. In {"a":{"a":1},"a":2} the inner "a" goes into a new set and is fine; after the
// inner object closes, the comma makes the outer one expect a key again, and its second "a" is
// returned. Returns nullopt when no key repeats.
std::optional<QString> duplicateJsonKey(const QByteArray& json) {
    struct Level {
        bool isObject;
        bool expectKey;
        QSet<QString> keys;
    };
    std::vector<Level> levels;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            const qsizetype end = stringEnd(json, i);
            if (!levels.empty() && levels.back().isObject && levels.back().expectKey) {
                // Keys compare by their decoded text: "a" and "\u0061" are the same key.
                const QByteArray token = '[' + json.mid(i, end - i + 1) + ']';
                // The token is wrapped in brackets because fromJson() takes an array or object as
                // the root, not a bare string.
                const QString key = QJsonDocument::fromJson(token).array().at(0).toString();
                if (levels.back().keys.contains(key)) {
                    return key;
                }
                levels.back().keys.insert(key);
                // The next string in this object is a value, not a key, until a comma sets the
                // flag again.
                levels.back().expectKey = false;
            }
            // Jumps over the whole string, so braces, brackets and commas inside it are not taken
            // for structure.
            i = end;
        } else if (c == '{' || c == '[') {
            // An object starts by expecting a key. An array never expects one, so its strings and
            // commas are passed over.
            levels.push_back(Level{c == '{', c == '{', {}});
        } else if ((c == '}' || c == ']') && !levels.empty()) {
            levels.pop_back();
        } else if (c == ',' && !levels.empty() && levels.back().isObject) {
            levels.back().expectKey = true;
        }
    }
    return std::nullopt;
}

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
    // Checked on the encoded text, before any decoding work. Base64 turns each started group of 3
    // bytes into 4 characters: a limit of 10 bytes would allow (10 + 2) / 3 * 4 = 16 characters.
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
    // The signed bytes are built from the payload type as well as the payload, so the signature is
    // not checked over the payload alone.
    const QByteArray signedBytes = codesign::dssePreAuthEncoding(type.toString().toUtf8(), payload);
    QStringList signers;
    bool verified = false;
    // One valid signature is enough, and entries by other signers are tolerated. The loop still
    // goes through all entries, so a malformed one refuses the envelope even when an earlier one
    // verified.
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
        // Used only in the error text below. The key ID is the envelope's own claim and has no
        // part in choosing the key or in the decision.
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
    // Parses the same bytes that were verified, not a second decoding of the envelope.
    return parsePayload(payload);
}

// raw must be the text that manifest was parsed from, since repeated keys can be seen only in raw
// while the values are read from manifest. The returned image carries the signed URL, size and
// digest.
SignedImage checkSignedManifest(const QByteArray& raw, const QJsonObject& manifest,
                                const QString& key, const codesign::PublicKey& trustedKey,
                                std::optional<qint64> installedBuild, const QDateTime& now) {
    if (const auto duplicate = duplicateJsonKey(raw)) {
        refuse(QStringLiteral("the key \"%1\" occurs twice").arg(duplicate->left(64)));
    }
    if (!manifest.contains(QLatin1String(signedManifestKey))) {
        refuse(QStringLiteral("it has no signed envelope (\"%1\")").arg(signedManifestKey));
    }
    const SignedRelease release =
        openSignedRelease(manifest.value(QLatin1String(signedManifestKey)), trustedKey);
    const qint64 skew = std::chrono::seconds(maxClockSkew).count();
    // The allowance covers a machine whose clock runs somewhat fast. With a skew of 300 seconds, a
    // release expiring at 12:00:00 is accepted up to and including 12:05:00.
    if (release.expires.addSecs(skew) < now.toUTC()) {
        refuse(QStringLiteral("the signed release %1 expired on %2")
                   .arg(release.version.left(64), release.expires.toString(Qt::ISODate)));
    }
    if (!release.images.contains(key)) {
        refuse(QStringLiteral("the signed release %1 has no image for \"%2\"")
                   .arg(release.version.left(64), key));
    }
    const SignedImage signedImage = release.images.value(key);
    // The unsigned entry next to the envelope must name the same URL as the signed image; the
    // comparison is exact, so even a different letter case is refused.
    if (signedImage.url != manifest.value(key).toString()) {
        refuse(QStringLiteral("the signed URL for \"%1\" (%2) differs from the manifest's URL (%3)")
                   .arg(key, signedImage.url.left(200), manifest.value(key).toString().left(200)));
    }
    // Prevents going back to an older build. With build 120 installed, 119 is refused, while 120
    // passes so that the same build can be installed again. Without a known installed build the
    // comparison is skipped.
    if (installedBuild && release.build < *installedBuild) {
        refuse(QStringLiteral("it offers build %1 (version %2), older than the installed build %3")
                   .arg(release.build)
                   .arg(release.version.left(64))
                   .arg(*installedBuild));
    }
    return signedImage;
}

// Answers nullopt whenever there is no usable number, which makes checkSignedManifest() skip its
// build comparison. The bundle version must be one whole number: "120" gives 120, while "1.2.3" or
// a negative number gives nullopt.
std::optional<qint64> installedBuildOf(const QString& bundle) {
    const QString plist = bundle + QStringLiteral("/Contents/Info.plist");
    if (!QFileInfo(plist).isFile()) {
        return std::nullopt;
    }
    QString version;
    try {
        version = plistString(plist, QStringLiteral("CFBundleVersion"));
    } catch (const Error&) {
        return std::nullopt;  // no readable version: nothing to compare with
    }
    bool ok = false;
    const qint64 build = version.trimmed().toLongLong(&ok);
    if (!ok || build < 0) {
        return std::nullopt;
    }
    return build;
}

// Writes the layout that parsePayload() reads, so the two must change together. Digests come out
// as lower-case hex and times in UTC with a "Z", as rawDigest() and instant() demand.
QByteArray releasePayloadJson(const SignedRelease& release) {
    QJsonObject images;
    for (auto it = release.images.begin(); it != release.images.end(); ++it) {
        QJsonObject image{
            {QStringLiteral("url"), it->url},
            {QStringLiteral("size"), it->size},
            {QStringLiteral("sha256"), QString::fromLatin1(it->sha256.toHex())},
        };
        // An index that was refused while parsing is absent here, and its indexRefusal text is not
        // written either.
        if (it->index) {
            image.insert(
                QStringLiteral("index"),
                QJsonObject{
                    {QStringLiteral("url"), it->index->url},
                    {QStringLiteral("size"), it->index->size},
                    {QStringLiteral("sha256"), QString::fromLatin1(it->index->sha256.toHex())},
                });
        }
        images.insert(it.key(), image);
    }
    const QJsonObject payload{
        {QStringLiteral("version"), release.version},
        {QStringLiteral("build"), release.build},
        {QStringLiteral("issued"), release.issued.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("expires"), release.expires.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("images"), images},
    };
    // QJsonObject keeps its keys sorted, so the order in which they are inserted above does not
    // affect the bytes.
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

}  // namespace qm
