/*
 * Verifies a bundle in place, taking both the stored signature and the tree from one open root
 * descriptor, and rewords a SignatureError to name the bundle.
 */
#include "bundle_check.h"
#include "codesign/codesign.h"
#include "signature_location.h"

namespace qm::codesign {

void verifyBundle(const QString& bundle, const PublicKey& trustedKey) {
    try {
        const UniqueFd root = openBundleRoot(bundle);
        checkBundle(root.get(), readStoredSignature(root.get()), trustedKey);
    } catch (const SignatureError& error) {
        throw SignatureError(refusalText(bundle, error.text()));
    }
}

}  // namespace qm::codesign
