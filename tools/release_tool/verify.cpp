#include "verify.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "codesign/public_key.h"
#include "utils/errors.h"
#include "utils/signed_release.h"

namespace qm::release {
namespace {

// The largest manifest the installer reads.
constexpr qint64 kMaxManifestSize = 1 << 20;

QByteArray readManifest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    if (file.size() > kMaxManifestSize) {
        throw Error(
            QStringLiteral("%1 is larger than 1 MiB, which the installer refuses").arg(path));
    }
    return file.readAll();
}

void checkImageFile(const QString& key, const SignedImage& image, const QString& folder) {
    const QString name = image.url.section(u'/', -1);
    const QString path = QDir(folder).filePath(QStringLiteral("images/") + name);
    QFile file(path);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("the image for %1 (%2) is not at %3").arg(key, image.url, path));
    }
    if (file.size() != image.size) {
        throw Error(QStringLiteral("%1 has %2 bytes, but the signed size is %3")
                        .arg(path)
                        .arg(file.size())
                        .arg(image.size));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        throw Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    if (hash.result() != image.sha256) {
        throw Error(QStringLiteral("%1 does not have the signed SHA-256 digest").arg(path));
    }
}

}  // namespace

QStringList verifyPublished(const QString& folder, const QString& publicKeyPath,
                            const QDateTime& now) {
    const codesign::PublicKey key = codesign::PublicKey::load(publicKeyPath);
    const QString manifestPath = QDir(folder).filePath(QStringLiteral("dev=false"));
    const QByteArray raw = readManifest(manifestPath);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw Error(QStringLiteral("%1 is not a JSON object").arg(manifestPath));
    }
    const QJsonObject manifest = document.object();
    if (!manifest.contains(QLatin1String(signedManifestKey))) {
        throw Error(QStringLiteral("%1 has no signed envelope").arg(manifestPath));
    }
    // The installer's own check, for each image in turn, with no installed build to compare.
    const SignedRelease release =
        openSignedRelease(manifest.value(QLatin1String(signedManifestKey)), key);
    if (release.images.isEmpty()) {
        throw Error(QStringLiteral("the signed release names no image"));
    }
    QStringList lines;
    for (auto it = release.images.begin(); it != release.images.end(); ++it) {
        const SignedImage image =
            checkSignedManifest(raw, manifest, it.key(), key, std::nullopt, now);
        checkImageFile(it.key(), image, folder);
        lines << QStringLiteral("%1: %2, %3 bytes, SHA-256 %4: OK")
                     .arg(it.key(), image.url)
                     .arg(image.size)
                     .arg(QString::fromLatin1(image.sha256.toHex()));
    }
    lines << QStringLiteral("version %1, build %2, expires %3, signed by %4")
                 .arg(release.version)
                 .arg(release.build)
                 .arg(release.expires.toString(Qt::ISODate), key.fingerprint());
    return lines;
}

}  // namespace qm::release
