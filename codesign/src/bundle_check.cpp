/*
 * Decides whether a bundle's stored signature holds, first for the signer and then for the
 * content. The content is either the stored list itself or a tree read from disk, and it is turned
 * into canonical bytes with the trusted key before the signature is checked against them. Failures
 * are thrown as bare reasons, which refusalText() can wrap with the bundle's name.
 */
#include "bundle_check.h"

#include "bundle_tree.h"
#include "canonical_manifest.h"
#include "codesign/signature_error.h"
#include "ed25519.h"
#include "manifest_difference.h"
#include "signature_location.h"
#include "symlink_containment.h"

namespace qm::codesign {

StoredSignature readStoredSignature(int rootFd) {
    return parseSignatureFile(readSignatureFile(rootFd));
}

void requireSigner(const StoredSignature& stored, const PublicKey& trustedKey) {
    // fromRaw throws for a key that is not 32 bytes long, so a malformed signer key ends here too.
    const PublicKey signer = PublicKey::fromRaw(stored.signerKey);
    if (!(signer == trustedKey)) {
        throw SignatureError(
            QStringLiteral("signed by another signer: the bundle's signer is %1, the trusted "
                           "signer is %2")
                .arg(signer.fingerprint(), trustedKey.fingerprint()));
    }
}

void requireSignedEntries(const StoredSignature& stored, const PublicKey& trustedKey) {
    requireSigner(stored, trustedKey);
    // Covers the stored list only: nothing on disk is compared, and symlink targets are not
    // checked here.
    if (!ed25519Verify(trustedKey, canonicalManifest(trustedKey.raw(), stored.entries),
                       stored.signature)) {
        throw SignatureError(QStringLiteral(
            "bad signature: the manifest was altered after signing and no longer matches "
            "its signature"));
    }
}

void checkBundle(int rootFd, const StoredSignature& stored, const PublicKey& trustedKey) {
    // Comes before the scan, so a bundle by another signer is refused without hashing its files.
    // checkScannedTree() relies on this having been done.
    requireSigner(stored, trustedKey);
    // The tree is read again from disk; the stored list only explains a mismatch.
    checkScannedTree(scanBundleTree(rootFd), stored, trustedKey);
}

void checkScannedTree(const std::vector<ManifestEntry>& tree, const StoredSignature& stored,
                      const PublicKey& trustedKey) {
    // Runs ahead of the signature check, so an escaping symlink is refused even when it was
    // signed.
    checkSymlinksStayInside(tree);
    const std::string canonical = canonicalManifest(trustedKey.raw(), tree);
    const bool signatureMatches = ed25519Verify(trustedKey, canonical, stored.signature);
    // The difference only chooses the text when the signature fails. If one file was changed on
    // disk, it names that file; if the tree and the stored list were changed alike, there is no
    // difference and the general text is used.
    const std::optional<QString> difference = describeDifference(stored.entries, tree);
    if (!signatureMatches) {
        throw SignatureError(difference ? *difference
                                        : QStringLiteral("bad signature: the manifest was altered "
                                                         "after signing and no longer matches "
                                                         "its signature"));
    }
    // Reached when the tree is what was signed but the list is not. For example, a file signed and
    // still on disk with mode 0755, but listed as 0644, passes the signature check and is refused
    // here.
    if (difference) {
        throw SignatureError(
            QStringLiteral("the stored manifest was altered after signing: %1").arg(*difference));
    }
}

// The two-argument arg() fills both places in one pass, so a "%2" inside the bundle's name stays
// as it is.
QString refusalText(const QString& bundle, const QString& reason) {
    return QStringLiteral("Code signature of \"%1\" refused: %2").arg(bundle, reason);
}

}  // namespace qm::codesign
