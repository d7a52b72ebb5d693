/*
 * Checks a release folder on disk against its own signed manifest, without any network access.
 * verifyPublished() reads the manifest, opens the signed envelope with the given public key, then
 * takes the signed images in turn: first the manifest entry, then the image file, then the index
 * if the entry names one. URLs are mapped to paths inside the folder, so the local copy is
 * checked, not what a host serves. The first mismatch throws qm::Error and ends the run, so a
 * returned list means that every image passed.
 */
#include "verify.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/errors.h"
#include "codesign/public_key.h"
#include "file_ranges.h"
#include "image_index_check.h"
#include "release_format/image_index.h"
#include "release_format/signed_release.h"

namespace qm::release {
namespace {

// The largest manifest the installer reads.
constexpr qint64 kMaxManifestSize = 1 << 20;

// The size is tested before anything is read, so an oversized file is not loaded; exactly 1048576
// bytes still passes.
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

// Where a published URL's file lies in the folder: images/<the URL's last segment>.
QString publishedPath(const QString& folder, const QString& url) {
    // Only the last segment counts: a URL ending in "/dl/images/a.dmg" gives images/a.dmg in the
    // folder. A URL that ends in a slash gives an empty path, which the callers report as a
    // missing file.
    const QString name = url.section(u'/', -1);
    return name.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("images/") + name);
}

QString checkImageFile(const QString& key, const SignedImage& image, const QString& folder) {
    const QString path = publishedPath(folder, image.url);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("the image for %1 (%2) is not at %3").arg(key, image.url, path));
    }
    // The cheap size test comes first, so a truncated copy is reported as such without hashing a
    // whole image.
    if (file.size() != image.size) {
        throw Error(QStringLiteral("%1 has %2 bytes, but the signed size is %3")
                        .arg(path)
                        .arg(file.size())
                        .arg(image.size));
    }
    if (sha256OfFile(path) != image.sha256) {
        throw Error(QStringLiteral("%1 does not have the signed SHA-256 digest").arg(path));
    }
    return path;
}

QByteArray readIndexFile(const QString& key, const SignedIndexRef& ref, const QString& folder) {
    const QString path = publishedPath(folder, ref.url);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("the index for %1 (%2) is not at %3").arg(key, ref.url, path));
    }
    // The signed size is limited before the file is compared with it, so an index above
    // maxIndexSize is turned away before readAll() loads it.
    if (ref.size > delta::maxIndexSize) {
        throw Error(QStringLiteral("the signed size of %1, %2 bytes, is more than the installer "
                                   "reads (%3)")
                        .arg(path)
                        .arg(ref.size)
                        .arg(delta::maxIndexSize));
    }
    if (file.size() != ref.size) {
        throw Error(QStringLiteral("%1 has %2 bytes, but the signed index size is %3")
                        .arg(path)
                        .arg(file.size())
                        .arg(ref.size));
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got when a read fails midway, so the length is compared again
    // before the digest.
    if (bytes.size() != ref.size ||
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) != ref.sha256) {
        throw Error(QStringLiteral("%1 does not have the signed SHA-256 digest").arg(path));
    }
    return bytes;
}

// The image's index, when its signed entry names one, against the image's bytes and signature.
QString checkIndex(const QString& key, const SignedImage& image, const QString& imagePath,
                   const QString& folder, const codesign::PublicKey& signer) {
    // This must come before the test for a missing index, or a malformed entry could pass as an
    // image that simply has none.
    if (!image.indexRefusal.isEmpty()) {
        throw Error(QStringLiteral("the signed entry of %1 names an index the installer cannot "
                                   "use: %2")
                        .arg(key, image.indexRefusal));
    }
    if (!image.index) {
        return QStringLiteral("%1: no index (updates download the whole image)").arg(key);
    }
    // Compares everything before the last slash. publishedPath() drops that part, so without this
    // test an index URL in another directory would still find its file in the local folder and
    // pass.
    if (image.index->url.section(u'/', 0, -2) != image.url.section(u'/', 0, -2)) {
        throw Error(QStringLiteral("the index of %1 (%2) is not published beside its image (%3)")
                        .arg(key, image.index->url, image.url));
    }
    const QByteArray bytes = readIndexFile(key, *image.index, folder);
    const QString where = publishedPath(folder, image.index->url);
    // Parsing needs the signed image size, which checkImageFile() has already matched to the file.
    // An Error from either step is thrown again with the index's path in front, since the inner
    // text need not name the file.
    try {
        const delta::ImageIndex index = delta::parseImageIndex(bytes, image.size);
        checkImageIndex(index, imagePath, signer);
        return QStringLiteral("%1 index: %2, %3 files of %4: OK")
            .arg(key, image.index->url)
            .arg(index.files.size())
            .arg(index.bundle);
    } catch (const Error& error) {
        throw Error(QStringLiteral("%1 is refused: %2").arg(where, error.text()));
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
    // Without this, the loop below would do nothing and an empty release would be reported as
    // verified.
    if (release.images.isEmpty()) {
        throw Error(QStringLiteral("the signed release names no image"));
    }
    QStringList lines;
    for (auto it = release.images.begin(); it != release.images.end(); ++it) {
        // The raw bytes go along with the parsed object because a QJsonObject holds one value per
        // key and can no longer show a duplicate.
        const SignedImage image =
            checkSignedManifest(raw, manifest, it.key(), key, std::nullopt, now);
        const QString imagePath = checkImageFile(it.key(), image, folder);
        lines << QStringLiteral("%1: %2, %3 bytes, SHA-256 %4: OK")
                     .arg(it.key(), image.url)
                     .arg(image.size)
                     .arg(QString::fromLatin1(image.sha256.toHex()));
        lines << checkIndex(it.key(), image, imagePath, folder, key);
    }
    lines << QStringLiteral("version %1, build %2, expires %3, signed by %4")
                 .arg(release.version)
                 .arg(release.build)
                 .arg(release.expires.toString(Qt::ISODate), key.fingerprint());
    return lines;
}

}  // namespace qm::release
