/*
 * Turns a set of disk images into a release folder: images under versioned names, an optional
 * index beside each, and a signed manifest that refers to them. publish() first validates the
 * options, compares builds, hashes and indexes the images and looks for conflicts with files
 * already published, all without writing. It then places the images and indexes and writes the
 * manifest last, so the manifest never names a file that has not been put in place. Running it
 * again over the same files leaves identical images and indexes untouched and rewrites the
 * manifest.
 */
#include "publish.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include "base/errors.h"
#include "codesign/codesign.h"
#include "codesign/message_signature.h"
#include "file_ranges.h"
#include "image_bundle_version.h"
#include "image_index_builder.h"
#include "release_format/signed_release.h"

namespace qm::release {
namespace {

const QStringList kImageKeys{QStringLiteral("macIntel"), QStringLiteral("macM1")};

// Compares the build given on the command line with the one inside the image, so a mistyped number
// or a stale image stops the release. An image without a readable build is refused, not assumed to
// match.
void checkBuildOfImage(const QString& key, const QString& image, qint64 build) {
    const std::optional<qint64> inImage = bundleVersionInImage(image);
    if (!inImage) {
        throw Error(QStringLiteral("the image %1 (%2) holds no application with a decimal "
                                   "CFBundleVersion")
                        .arg(image, key));
    }
    if (*inImage != build) {
        throw Error(QStringLiteral("--build %1 differs from CFBundleVersion %2 of the application "
                                   "in %3")
                        .arg(build)
                        .arg(*inImage)
                        .arg(image));
    }
}

// Takes the key the installer bundle trusts and requires it to equal the release key. Both
// fingerprints go into the message so the two keys can be told apart.
void checkInstallerSigner(const QString& installer, const codesign::PublicKey& key) {
    const codesign::PublicKey installerKey = codesign::trustedKeyOfInstaller(installer);
    if (!(installerKey == key)) {
        throw Error(QStringLiteral("the key %1 did not sign the installer %2 (signed by %3): the "
                                   "installer would refuse this release")
                        .arg(key.fingerprint(), installer, installerKey.fingerprint()));
    }
}

// Published files are immutable: a name already published may only hold the same bytes.
void refuseReplacing(const QString& target, const QByteArray& digest) {
    // The digest is the raw 32 bytes, as sha256OfFile returns it; a hex digest would never compare
    // equal. A target that does not exist passes without being hashed.
    if (QFileInfo::exists(target) && sha256OfFile(target) != digest) {
        throw Error(QStringLiteral("%1 is already published with other bytes; published files "
                                   "are immutable, publish a new version or build")
                        .arg(target));
    }
}

// Copies the image to its published name unless the same bytes are already there.
void placeImage(const QString& source, const QString& target, const QByteArray& digest) {
    refuseReplacing(target, digest);
    // An existing target has just been shown to hold the same bytes, so there is nothing to copy.
    if (QFileInfo::exists(target)) {
        return;
    }
    // Copying under a temporary name and renaming at the end keeps an interrupted copy from
    // appearing under the published name.
    const QString partial = target + QStringLiteral(".partial");
    // QFile::copy does not overwrite, so a partial file left by an interrupted run would make this
    // copy fail.
    QFile::remove(partial);
    if (!QFile::copy(source, partial) || !QFile::rename(partial, target)) {
        QFile::remove(partial);
        throw Error(QStringLiteral("cannot copy %1 to %2").arg(source, target));
    }
}

// QSaveFile writes to a temporary file and replaces the path on commit, so a failed write leaves
// the previous content in place. Unlike placeImage and placeIndex, this replaces an existing file,
// which the manifest relies on.
void writeFile(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        throw Error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
}

// Writes the index to its published name unless the same bytes are already there.
void placeIndex(const QByteArray& index, const QString& target) {
    refuseReplacing(target, QCryptographicHash::hash(index, QCryptographicHash::Sha256));
    if (!QFileInfo::exists(target)) {
        writeFile(target, index);
    }
}

// One image of the release: where it comes from, where it is published, and its index.
struct PlannedImage {
    QString source;
    QString target;
    QByteArray index;  // empty: published without one
    QString indexTarget;
};

// Adds the image's key and path to whatever stopped the indexing, so a release with two images
// shows which one failed.
QByteArray indexOfImage(const QString& key, const QString& image,
                        const codesign::PublicKey& signer) {
    try {
        return imageIndexOf(image, signer);
    } catch (const Error& error) {
        throw Error(QStringLiteral("the image %1 (%2) cannot be indexed: %3")
                        .arg(image, key, error.text()));
    }
}

}  // namespace

// Reads a positive count followed by one unit letter: "30d" gives 30 * 86400 = 2592000 seconds. A
// bare number such as "30", a lone "d", zero and negative counts all give nullopt.
std::optional<qint64> parseDuration(const QString& text) {
    static const QMap<QChar, qint64> units{{u's', 1}, {u'm', 60}, {u'h', 3600}, {u'd', 86400}};
    if (text.size() < 2 || !units.contains(text.back())) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 count = text.chopped(1).toLongLong(&ok);
    // The limit applies to the count before the unit is multiplied in. Even with days the product
    // is at most 315360000 * 86400, about 2.7e13, which qint64 holds easily.
    if (!ok || count <= 0 || count > 3650LL * 86400) {
        return std::nullopt;
    }
    return count * units.value(text.back());
}

QStringList publish(const PublishOptions& options) {
    if (options.images.isEmpty()) {
        throw Error(QStringLiteral("no --image given"));
    }
    for (auto it = options.images.begin(); it != options.images.end(); ++it) {
        if (!kImageKeys.contains(it.key())) {
            throw Error(
                QStringLiteral("unknown image key \"%1\" (use macIntel or macM1)").arg(it.key()));
        }
        if (!QFileInfo(it.value()).isFile()) {
            throw Error(QStringLiteral("the image %1 does not exist").arg(it.value()));
        }
    }
    // The version becomes part of a file name and a URL.
    static const QRegularExpression versionSyntax(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._+-]*$"));
    // No slash is allowed and the first character must be a letter or digit, so "1.4.0-rc.1"
    // passes and "../x" does not. Excluding "%" also matters below, where the name is built with
    // chained arg() calls that would treat "%2" inside the version as a placeholder.
    if (!versionSyntax.match(options.version).hasMatch()) {
        throw Error(QStringLiteral("--version must be letters, digits, '.', '_', '+' or '-', not "
                                   "\"%1\"")
                        .arg(options.version));
    }
    const QUrl base(options.baseUrl);
    if (!base.isValid() || base.scheme() != QStringLiteral("https") || base.host().isEmpty()) {
        throw Error(
            QStringLiteral("--base-url must be an https URL, not \"%1\"").arg(options.baseUrl));
    }
    // The public half is derived from the private key, so the key used to check the bundles and
    // the one named in the manifest belong to the key that signs.
    const codesign::PublicKey signer = codesign::publicKeyOfPrivateKey(options.keyPath);
    if (!options.installerBundle.isEmpty()) {
        checkInstallerSigner(options.installerBundle, signer);
    }

    // Every check before anything is written.
    SignedRelease release;
    release.version = options.version;
    release.build = options.build;
    release.issued = options.now.toUTC();
    // Expiry counts from the issue time, so giving an earlier --issued also brings the expiry
    // forward.
    release.expires = release.issued.addSecs(options.expiresInSeconds);
    QString baseText = base.toString();
    while (baseText.endsWith(u'/')) {
        baseText.chop(1);
    }
    // A pass of its own, so a wrong build in any image is found before the slower hashing and
    // indexing of all of them.
    for (auto it = options.images.begin(); it != options.images.end(); ++it) {
        checkBuildOfImage(it.key(), it.value(), options.build);
    }
    QMap<QString, PlannedImage> planned;
    for (auto it = options.images.begin(); it != options.images.end(); ++it) {
        // Version 1.4.0, build 210 and key macIntel give "Quillmere-1.4.0-210-macIntel.dmg". The
        // same name serves the local target and the URL, so the folder can be uploaded as it is.
        const QString name = QStringLiteral("Quillmere-%1-%2-%3.dmg")
                                 .arg(options.version)
                                 .arg(options.build)
                                 .arg(it.key());
        PlannedImage plan;
        plan.source = it.value();
        plan.target = QDir(options.outDir).filePath(QStringLiteral("images/") + name);
        SignedImage image;
        image.url = baseText + QStringLiteral("/images/") + name;
        image.size = QFileInfo(it.value()).size();
        image.sha256 = sha256OfFile(it.value());
        if (options.writeIndex) {
            plan.index = indexOfImage(it.key(), it.value(), signer);
            plan.indexTarget = plan.target + QStringLiteral(".index");
            // Records the size and digest of the exact bytes placeIndex() writes later; generating
            // the index again in between could break that match.
            image.index =
                SignedIndexRef{image.url + QStringLiteral(".index"), plan.index.size(),
                               QCryptographicHash::hash(plan.index, QCryptographicHash::Sha256)};
        }
        release.images.insert(it.key(), image);
        planned.insert(it.key(), plan);
    }
    // Looks at every target before the first write, so a conflict on the second image does not
    // leave the first one already published.
    for (auto it = planned.begin(); it != planned.end(); ++it) {
        refuseReplacing(it->target, release.images.value(it.key()).sha256);
        if (!it->index.isEmpty()) {
            refuseReplacing(it->indexTarget,
                            QCryptographicHash::hash(it->index, QCryptographicHash::Sha256));
        }
    }

    if (!QDir().mkpath(QDir(options.outDir).filePath(QStringLiteral("images")))) {
        throw Error(QStringLiteral("cannot create %1/images").arg(options.outDir));
    }
    QStringList written;
    for (auto it = planned.begin(); it != planned.end(); ++it) {
        // placeImage() repeats the conflict check, which also covers a target that appeared since
        // the pass above.
        placeImage(it->source, it->target, release.images.value(it.key()).sha256);
        written << QStringLiteral("image %1: %2").arg(it.key(), it->target);
        if (!it->index.isEmpty()) {
            placeIndex(it->index, it->indexTarget);
            written << QStringLiteral("index %1: %2").arg(it.key(), it->indexTarget);
        }
    }

    const QByteArray payload = releasePayloadJson(release);
    // The signature covers the DSSE pre-authentication encoding, which binds the payload type to
    // the payload. The envelope must carry these same payload bytes in base64; serializing the
    // release again could change them and break verification.
    const QByteArray signature = codesign::signMessage(
        options.keyPath, codesign::dssePreAuthEncoding(releasePayloadType, payload));
    const QJsonObject envelope{
        {QStringLiteral("payloadType"), QString::fromLatin1(releasePayloadType)},
        {QStringLiteral("payload"), QString::fromLatin1(payload.toBase64())},
        {QStringLiteral("signatures"),
         QJsonArray{
             QJsonObject{{QStringLiteral("keyid"), signer.fingerprint()},
                         {QStringLiteral("sig"), QString::fromLatin1(signature.toBase64())}}}}};
    QJsonObject manifest{{QLatin1String(signedManifestKey), envelope}};
    // Each image key also maps to its plain URL at the top level of the manifest, beside the
    // signed envelope.
    for (auto it = release.images.begin(); it != release.images.end(); ++it) {
        manifest.insert(it.key(), it->url);
    }
    const QString manifestPath = QDir(options.outDir).filePath(QStringLiteral("dev=false"));
    writeFile(manifestPath, QJsonDocument(manifest).toJson(QJsonDocument::Indented));
    written << QStringLiteral("manifest: %1 (version %2, build %3, expires %4, signed by %5)")
                   .arg(manifestPath, release.version)
                   .arg(release.build)
                   .arg(release.expires.toString(Qt::ISODate), signer.fingerprint());
    return written;
}

}  // namespace qm::release
