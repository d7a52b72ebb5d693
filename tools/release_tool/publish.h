// Publishing a release: the signed manifest and the images, as a folder for any static host.
//
// Contract
// - publish() writes <out>/dev=false, the manifest (the plain "macIntel"/"macM1" URLs and the
//   DSSE envelope "signed"), and copies each image to <out>/images/ under the immutable name
//   Quillmere-<version>-<build>-<key>.dmg, whose URL is <baseUrl>/images/<name>.
// - Beside each image it writes <name>.index, the index of where each file of the signed bundle
//   in the image lies in the image's bytes (delta_update/image_index.h), built from the image's
//   bytes and checked against them and the bundle's signature; the signed image entry names it
//   ({url, size, sha256}). Without writeIndex, no index is written or named.
// - It refuses (qm::Error saying why, nothing written) a build that differs from the
//   CFBundleVersion of the application inside an image, a key that is not the installer's signer
//   when an installer bundle is given, and an image or index name already published with other
//   bytes; with writeIndex, also an image that holds no bundle signed by the key or several,
//   whose bundle does not match its signature, or whose files cannot be placed in its bytes.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <optional>

namespace qm::release {

struct PublishOptions {
    QString keyPath;
    QString version;
    qint64 build = 0;
    QString baseUrl;
    QMap<QString, QString> images;  // manifest key -> image file
    qint64 expiresInSeconds = 30 * 86400;
    QString outDir;
    QString installerBundle;  // empty: not checked
    bool writeIndex = true;
    QDateTime now = QDateTime::currentDateTimeUtc();
};

// What was written, one line each, for the user.
QStringList publish(const PublishOptions& options);

// "30d", "12h", "90m" or "3600s" as seconds; nothing for anything else.
std::optional<qint64> parseDuration(const QString& text);

}  // namespace qm::release
