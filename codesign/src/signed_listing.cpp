#include "codesign/signed_listing.h"

#include "bundle_check.h"
#include "stored_signature.h"
#include "symlink_containment.h"

namespace qm::codesign {

std::vector<ManifestEntry> openSignedListing(const QByteArray& signatureFile,
                                             const PublicKey& trustedKey) {
    StoredSignature stored = parseSignatureFile(signatureFile);
    // The listed entries are what gets created, so they are what the signature must cover.
    requireSignedEntries(stored, trustedKey);
    checkSymlinksStayInside(stored.entries);
    sortByPath(stored.entries);
    return std::move(stored.entries);
}

}  // namespace qm::codesign
