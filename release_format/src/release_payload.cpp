// The release payload: read from its JSON after the envelope's signature was checked, and
// written as the publisher signs it.
#include <QJsonDocument>

#include "release_reading.h"

namespace qm {

namespace {

using namespace release_reading;

// Both messages and the `where` prefix carry the image's key, so a refusal tells which image's
// index was at fault. The throw does not leave this file: image() catches it and keeps its text.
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

// The image's own url, size and sha256 are read outside the try block, so a fault in one of them
// propagates and refuses the whole release.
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
    // The index is optional. A malformed one leaves result.index unset and its reason in
    // indexRefusal, while the image itself stays usable; an absent one leaves both untouched.
    if (object.contains(QStringLiteral("index"))) {
        try {
            result.index = indexRef(key, object.value(QStringLiteral("index")));
        } catch (const ReleaseRefused& refusal) {
            result.indexRefusal = refusal.text();
        }
    }
    return result;
}

}  // namespace

// Checks run from the outside in: syntax, then object, then repeated keys, then the fields. The
// first fault throws, so a returned release has had every field read here checked.
SignedRelease release_reading::parsePayload(const QByteArray& payload) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError) {
        refusePayload(
            QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    }
    if (!document.isObject()) {
        refusePayload(QStringLiteral("not a JSON object"));
    }
    // QJsonObject holds a single value per key, so a repeated key can't be seen in the parsed
    // document; the search has to go over the raw bytes.
    if (const auto duplicate = duplicateJsonKey(payload)) {
        refusePayload(QStringLiteral("the key \"%1\" occurs twice").arg(duplicate->left(64)));
    }
    const QJsonObject object = document.object();
    SignedRelease release;
    release.version = text(object, QStringLiteral("version"), QStringLiteral("the release's"));
    // `where` is only the start of the message: here it yields `the "build" is not a non-negative
    // integer`.
    release.build = nonNegativeInteger(object, QStringLiteral("build"), QStringLiteral("the"));
    release.issued = instant(object, QStringLiteral("issued"));
    release.expires = instant(object, QStringLiteral("expires"));
    const QJsonValue images = object.value(QStringLiteral("images"));
    if (!images.isObject()) {
        refusePayload(QStringLiteral("\"images\" is not an object"));
    }
    const QJsonObject imageObject = images.toObject();
    // Every image is read, not just the one for this machine, so one bad entry refuses the release
    // for all. An empty object passes and gives a release without images.
    for (auto it = imageObject.begin(); it != imageObject.end(); ++it) {
        release.images.insert(it.key(), image(it.key(), it.value()));
    }
    return release;
}

// The counterpart of parsePayload(): both must agree on key names and value forms. indexRefusal is
// not written, so an image whose index was refused comes out with no index at all.
QByteArray releasePayloadJson(const SignedRelease& release) {
    QJsonObject images;
    for (auto it = release.images.begin(); it != release.images.end(); ++it) {
        // toHex() gives lower-case digits, the only form that rawDigest() accepts.
        QJsonObject image{
            {QStringLiteral("url"), it->url},
            {QStringLiteral("size"), it->size},
            {QStringLiteral("sha256"), QString::fromLatin1(it->sha256.toHex())},
        };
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
    // toUTC() makes the text end in "Z"; without a zone instant() would refuse it. Qt::ISODate
    // writes whole seconds, so milliseconds are lost.
    const QJsonObject payload{
        {QStringLiteral("version"), release.version},
        {QStringLiteral("build"), release.build},
        {QStringLiteral("issued"), release.issued.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("expires"), release.expires.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("images"), images},
    };
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

}  // namespace qm
