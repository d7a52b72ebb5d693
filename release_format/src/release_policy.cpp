// What the installer accepts of a verified release: not expired, an image for this machine, the
// signed URL the one the manifest names, and no older build than the installed one.
#include "release_reading.h"

namespace qm {

using release_reading::refuse;

// Each failed check throws through refuse(), so the return is reached only when all have passed.
// The result is the image from the signed release, not data from the surrounding manifest.
SignedImage checkSignedManifest(const QByteArray& raw, const QJsonObject& manifest,
                                const QString& key, const codesign::PublicKey& trustedKey,
                                std::optional<qint64> installedBuild, const QDateTime& now) {
    // `raw` must be the bytes that `manifest` was parsed from, because the parsed object no longer
    // shows repeated keys.
    if (const auto duplicate = duplicateJsonKey(raw)) {
        refuse(QStringLiteral("the key \"%1\" occurs twice").arg(duplicate->left(64)));
    }
    if (!manifest.contains(QLatin1String(signedManifestKey))) {
        refuse(QStringLiteral("it has no signed envelope (\"%1\")").arg(signedManifestKey));
    }
    const SignedRelease release =
        openSignedRelease(manifest.value(QLatin1String(signedManifestKey)), trustedKey);
    const qint64 skew = std::chrono::seconds(maxClockSkew).count();
    // The skew allows for a slow or fast clock. Were it 300 s, a release expiring at 12:00:00
    // would still pass at 12:05:00 and be refused at 12:05:01.
    if (release.expires.addSecs(skew) < now.toUTC()) {
        refuse(QStringLiteral("the signed release %1 expired on %2")
                   .arg(release.version.left(64), release.expires.toString(Qt::ISODate)));
    }
    if (!release.images.contains(key)) {
        refuse(QStringLiteral("the signed release %1 has no image for \"%2\"")
                   .arg(release.version.left(64), key));
    }
    const SignedImage signedImage = release.images.value(key);
    // toString() turns a missing or non-text entry into an empty string, which then differs from
    // any non-empty signed URL.
    if (signedImage.url != manifest.value(key).toString()) {
        refuse(QStringLiteral("the signed URL for \"%1\" (%2) differs from the manifest's URL (%3)")
                   .arg(key, signedImage.url.left(200), manifest.value(key).toString().left(200)));
    }
    // With no installed build the check is skipped. With build 42 installed, 41 is refused, while
    // 42 and 43 pass, so the same build can be installed again.
    if (installedBuild && release.build < *installedBuild) {
        refuse(QStringLiteral("it offers build %1 (version %2), older than the installed build %3")
                   .arg(release.build)
                   .arg(release.version.left(64))
                   .arg(*installedBuild));
    }
    return signedImage;
}

}  // namespace qm
