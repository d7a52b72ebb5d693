#include "codesign/signed_listing.h"

#include "bundle_check.h"
#include "canonical_manifest.h"
#include "ed25519.h"
#include "stored_signature.h"
#include "symlink_containment.h"

namespace qm::codesign {

std::vector<ManifestEntry> openSignedListing(const QByteArray& signatureFile,
                                             const PublicKey& trustedKey) {
    StoredSignature stored = parseSignatureFile(signatureFile);
    requireSigner(stored, trustedKey);
    // The listed entries are what gets created, so they are what the signature must cover.
    if (!ed25519Verify(trustedKey, canonicalManifest(trustedKey.raw(), stored.entries),
                       stored.signature)) {
        throw SignatureError(
            QStringLiteral("bad signature: the manifest was altered after signing and no longer "
                           "matches its signature"));
    }
    checkSymlinksStayInside(stored.entries);
    sortByPath(stored.entries);
    return std::move(stored.entries);
}

}  // namespace qm::codesign
