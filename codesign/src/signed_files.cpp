/*
 * Refuses an oversized signature before anything parses it, then reduces the listing that
 * openSignedListing returns to its regular files, moving out path, mode and digest. Directories
 * and symlinks are dropped, and the listing's path order is kept.
 */
#include "codesign/signed_files.h"

#include "codesign/signed_listing.h"

namespace qm::codesign {

std::vector<SignedFile> signedFilesOf(const QByteArray& signatureFile,
                                      const PublicKey& trustedKey) {
    if (signatureFile.size() > maxSignatureFileSize) {
        throw SignatureError(
            QStringLiteral("the signature is larger than %1 bytes").arg(maxSignatureFileSize));
    }
    std::vector<SignedFile> files;
    for (ManifestEntry& entry : openSignedListing(signatureFile, trustedKey)) {
        if (entry.kind == EntryKind::File) {
            files.push_back({std::move(entry.path), entry.mode, std::move(entry.sha256)});
        }
    }
    return files;
}

}  // namespace qm::codesign
