/*
 * Opens the installed bundle's folder, reads its signature file relative to that open folder,
 * verifies the listing with the given key and records which path is signed for each file digest.
 * The folder stays open in the result, so later reads can start from the same folder. Nothing here
 * hashes the files themselves: an entry says only where a digest should be found.
 */
#include "delta_update/installed_bundle.h"

#include <fcntl.h>

#include <QFile>
#include <vector>

#include "base/open_beneath.h"
#include "base/unique_fd.h"
#include "codesign/signature_error.h"
#include "codesign/signed_files.h"
#include "codesign/signed_listing.h"
#include "delta_update/update_fallback.h"
#include "release_format/image_index.h"

namespace qm::delta {

namespace {

// A signature file beyond this is refused by every verification anyway.
constexpr qint64 kMaxSignatureSize = codesign::maxSignatureFileSize;

QByteArray readSignatureAt(int rootFd) {
    UniqueFd signature(openBeneath(rootFd, signaturePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!signature.valid()) {
        fallBack(QStringLiteral("the installed bundle has no readable signature"));
    }
    QFile file;
    QByteArray bytes;
    if (file.open(signature.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // QFile owns the descriptor only once open succeeded; before that UniqueFd still closes
        // it, so it is neither leaked nor closed twice.
        signature.release();  // the file closes it
        // One byte beyond the limit is asked for, so that an oversized file shows as too long
        // instead of being cut to a passing size.
        bytes = file.read(kMaxSignatureSize + 1);
    }
    if (bytes.isEmpty() || bytes.size() > kMaxSignatureSize) {
        fallBack(QStringLiteral("the installed bundle's signature cannot be read"));
    }
    return bytes;
}

}  // namespace

void openInstalled(const QString& bundle, const codesign::PublicKey& key,
                   InstalledFiles& installed) {
    installed.root = UniqueFd(::open(QFile::encodeName(bundle).constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!installed.root.valid()) {
        fallBack(QStringLiteral("no installed bundle to update"));
    }
    std::vector<codesign::ManifestEntry> entries;
    try {
        entries = codesign::openSignedListing(readSignatureAt(installed.root.get()), key);
    } catch (const codesign::SignatureError& error) {
        fallBack(QStringLiteral("the installed bundle does not verify: %1").arg(error.text()));
    }
    for (const codesign::ManifestEntry& entry : entries) {
        if (entry.kind == codesign::EntryKind::File) {
            // When several files share a digest, emplace keeps the first one listed.
            installed.pathOfDigest.emplace(entry.sha256, entry.path);
        }
    }
}

}  // namespace qm::delta
