/*
 * Builds the JSON index of the one signed bundle in an image from a listing of where each file's
 * data lies. The listing first yields the bundle's folder, then each file below that folder
 * becomes a range with its digest, hashed straight from the image. The finished JSON is parsed
 * again, compared with the index in memory and checked against the image and signer, so a caller
 * receives bytes only after the parsed form has passed.
 */
#include "image_index_builder.h"

#include <QFile>
#include <QStringList>

#include "base/errors.h"
#include "file_ranges.h"
#include "image_file_extents.h"
#include "image_index_check.h"
#include "release_format/image_index.h"

namespace qm::release {
namespace {

using mkimage::ImageFileExtent;

std::string hexDigest(FileRanges& image, const ImageFileExtent& extent) {
    return image.sha256(static_cast<qint64>(extent.offset), static_cast<qint64>(extent.size))
        .toHex()
        .toStdString();
}

delta::IndexedRange rangeOf(FileRanges& image, const ImageFileExtent& extent) {
    // An empty file has no place of its own in the image.
    const qint64 offset = extent.size == 0 ? 0 : static_cast<qint64>(extent.offset);
    return {offset, static_cast<qint64>(extent.size), hexDigest(image, extent)};
}

// The top-level folder holding a signature; the image must hold exactly one.
std::string signedBundleOf(const std::vector<ImageFileExtent>& files, const QString& imagePath) {
    const std::string suffix = std::string("/") + delta::signaturePath;
    QStringList bundles;
    std::string bundle;
    for (const ImageFileExtent& file : files) {
        // The first slash must be the one that starts the suffix, which keeps the folder at the
        // top level. "Quillmere.app" plus the 39-character suffix has its first slash at 13 = 52 -
        // 39 and is taken; under "a/b.app" the first slash is at 1, not 7, so that signature is
        // passed over.
        if (file.path.size() > suffix.size() && file.path.ends_with(suffix) &&
            file.path.find('/') == file.path.size() - suffix.size()) {
            bundle = file.path.substr(0, file.path.size() - suffix.size());
            bundles << QString::fromStdString(bundle);
        }
    }
    if (bundles.isEmpty()) {
        throw Error(QStringLiteral("the image %1 holds no signed bundle (no FOLDER/%2 at its top "
                                   "level)")
                        .arg(imagePath, QLatin1String(delta::signaturePath)));
    }
    if (bundles.size() > 1) {
        throw Error(QStringLiteral("the image %1 holds %2 signed bundles (%3); its index "
                                   "describes one")
                        .arg(imagePath)
                        .arg(bundles.size())
                        .arg(bundles.join(QStringLiteral(", "))));
    }
    return bundle;
}

}  // namespace

QByteArray imageIndexOf(const QString& imagePath, const codesign::PublicKey& signer) {
    std::vector<ImageFileExtent> files;
    try {
        files = mkimage::imageFileExtents(QFile::encodeName(imagePath).toStdString());
    } catch (const mkimage::ImageReadError& error) {
        throw Error(QString::fromStdString(error.what()));
    }
    const std::string bundle = signedBundleOf(files, imagePath);
    // The trailing slash keeps a sibling such as "Quillmere.app2" from matching the bundle
    // "Quillmere.app".
    const std::string prefix = bundle + "/";

    FileRanges image(imagePath);
    delta::ImageIndex index;
    index.imageSize = image.size();
    index.bundle = QString::fromStdString(bundle);
    for (const ImageFileExtent& file : files) {
        if (!file.path.starts_with(prefix)) {
            continue;
        }
        const std::string path = file.path.substr(prefix.size());
        // The signature goes in its own field, because checkImageIndex requires index.files to
        // match the files the signature lists and checks the signature's range separately.
        if (path == delta::signaturePath) {
            index.signature = rangeOf(image, file);
        } else {
            index.files.push_back({path, file.mode, rangeOf(image, file)});
        }
    }

    const QByteArray json = delta::imageIndexJson(index);
    delta::ImageIndex readBack;
    try {
        // Parsing applies the reader's own rules, so an index it would refuse is never returned.
        readBack = delta::parseImageIndex(json, index.imageSize);
    } catch (const delta::ImageIndexRefused& refusal) {
        throw Error(
            QStringLiteral("the index of %1 cannot be written: %2").arg(imagePath, refusal.text()));
    }
    if (!(readBack == index)) {
        throw Error(
            QStringLiteral("the index of %1 does not read back as it was written").arg(imagePath));
    }
    checkImageIndex(readBack, imagePath, signer);
    return json;
}

}  // namespace qm::release
