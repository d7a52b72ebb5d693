/*
 * Proves an index by tying three things together: the image's bytes, the digests in the index and
 * the files in the bundle's signature. The image size is compared first, then the signature is
 * located and verified with the signer's key, and only then are the files checked. checkRanges
 * shows that the image's bytes match the index, and checkAgainstSignature that the index matches
 * the signature; a listed file is vouched for only by both together. The first mismatch throws.
 */
#include "image_index_check.h"

#include <QCryptographicHash>
#include <map>

#include "base/errors.h"
#include "codesign/signed_files.h"
#include "file_ranges.h"
#include "image_file_reader.h"

namespace qm::release {
namespace {

QString hex(const QByteArray& raw) {
    return QString::fromLatin1(raw.toHex());
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Four octal digits padded with zeros, so a mode of 420 reads "0644" in messages.
QString modeText(unsigned mode) {
    return QStringLiteral("%1").arg(mode, 4, 8, QChar(u'0'));
}

// The signature's bytes as the image's file system holds them, compared with the index's range.
QByteArray checkSignatureRange(const delta::ImageIndex& index, FileRanges& image) {
    const QString name = index.bundle + u'/' + QLatin1String(delta::signaturePath);
    // The lookup goes by name through the image's file system and does not use the index's
    // offsets, so it is an independent witness for the range compared below.
    const std::optional<QByteArray> extracted = readFileInImage(
        image.path(), [&name](const QString& path) { return path == name; },
        codesign::maxSignatureFileSize);
    if (!extracted) {
        throw Error(QStringLiteral("the image %1 holds no %2").arg(image.path(), name));
    }
    const delta::IndexedRange& range = index.signature;
    if (image.read(range.offset, range.size) != *extracted) {
        throw Error(QStringLiteral("the index's signature range, bytes %1 to %2 of %3, does not "
                                   "hold %4 of the image")
                        .arg(range.offset)
                        .arg(range.offset + range.size)
                        .arg(image.path(), name));
    }
    // The range can hold the right bytes while the listed digest is wrong, so the digest needs its
    // own comparison. hex() gives lowercase, so a digest listed in uppercase would not match.
    if (hex(QCryptographicHash::hash(*extracted, QCryptographicHash::Sha256)) !=
        text(range.sha256)) {
        throw Error(QStringLiteral("%1 does not hash to the digest the index lists for the "
                                   "signature")
                        .arg(name));
    }
    return *extracted;
}

// Hashes the image at the offsets the index gives, without looking files up by name. The
// comparison is with the index's own digests; whether those are the signed ones is left to
// checkAgainstSignature.
void checkRanges(const delta::ImageIndex& index, FileRanges& image) {
    for (const delta::IndexedFile& file : index.files) {
        if (hex(image.sha256(file.data.offset, file.data.size)) != text(file.data.sha256)) {
            throw Error(QStringLiteral("bytes %1 to %2 of %3, which the index lists as %4, do not "
                                       "hash to the digest it lists")
                            .arg(file.data.offset)
                            .arg(file.data.offset + file.data.size)
                            .arg(image.path(), text(file.path)));
        }
    }
}

void checkAgainstSignature(const delta::ImageIndex& index,
                           const std::vector<codesign::SignedFile>& signedFiles) {
    // Starts with every signed path and loses each one as the index accounts for it. The pointers
    // refer into signedFiles, which must stay unchanged while the map is in use.
    std::map<std::string, const codesign::SignedFile*> unlisted;
    for (const codesign::SignedFile& file : signedFiles) {
        unlisted.emplace(file.path, &file);
    }
    for (const delta::IndexedFile& file : index.files) {
        const auto found = unlisted.find(file.path);
        if (found == unlisted.end()) {
            throw Error(QStringLiteral("the index lists %1, which the bundle's signature does not "
                                       "list as a file")
                            .arg(text(file.path)));
        }
        const codesign::SignedFile& signedFile = *found->second;
        if (file.data.sha256 != signedFile.sha256) {
            throw Error(QStringLiteral("the index lists %1 with SHA-256 %2, but the bundle's "
                                       "signature lists %3")
                            .arg(text(file.path), text(file.data.sha256), text(signedFile.sha256)));
        }
        if (file.mode != signedFile.mode) {
            throw Error(QStringLiteral("the index lists %1 with mode %2, but the bundle's "
                                       "signature lists %3")
                            .arg(text(file.path), modeText(file.mode), modeText(signedFile.mode)));
        }
        // Erasing makes each signed path usable once, so a path listed twice in the index fails
        // the lookup the second time. Whatever remains after the loop is missing from the index.
        unlisted.erase(found);
    }
    if (!unlisted.empty()) {
        throw Error(QStringLiteral("the index leaves out %1, which the bundle's signature lists")
                        .arg(text(unlisted.begin()->first)));
    }
}

}  // namespace

void checkImageIndex(const delta::ImageIndex& index, const QString& imagePath,
                     const codesign::PublicKey& signer) {
    FileRanges image(imagePath);
    if (image.size() != index.imageSize) {
        throw Error(QStringLiteral("the index describes an image of %1 bytes, but %2 has %3")
                        .arg(index.imageSize)
                        .arg(imagePath)
                        .arg(image.size()));
    }
    const QByteArray signature = checkSignatureRange(index, image);
    std::vector<codesign::SignedFile> signedFiles;
    try {
        // The verified bytes are those extracted from the image, already shown to equal the
        // index's range. No file list is used before the signature has been accepted.
        signedFiles = codesign::signedFilesOf(signature, signer);
    } catch (const codesign::SignatureError& error) {
        throw Error(QStringLiteral("the signature of %1 in %2 is refused: %3")
                        .arg(index.bundle, imagePath, error.text()));
    }
    checkRanges(index, image);
    checkAgainstSignature(index, signedFiles);
}

}  // namespace qm::release
