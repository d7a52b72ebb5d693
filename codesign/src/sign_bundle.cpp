/*
 * Signs a bundle folder in place: it loads the key, opens the root, lists the tree, checks its
 * symlinks, then signs a canonical text of the signer's public key and the entries. The signature
 * file is written last, so a refused tree leaves an earlier one as it was.
 */
#include "bundle_tree.h"
#include "canonical_manifest.h"
#include "codesign/codesign.h"
#include "ed25519.h"
#include "signature_location.h"
#include "symlink_containment.h"

namespace qm::codesign {

PublicKey signBundle(const QString& bundle, const QString& privateKeyPath) {
    try {
        // Loaded first, so that an unusable key fails before any folder is created in the bundle.
        const PrivateKey key = PrivateKey::load(privateKeyPath);
        const PublicKey signer = key.publicKey();
        const UniqueFd root = openBundleRoot(bundle);
        // The signature folder exists before the scan, so that it is one of the signed entries.
        const UniqueFd signatureDir = prepareSignatureDirectory(root.get());
        const std::vector<ManifestEntry> tree = scanBundleTree(root.get());
        checkSymlinksStayInside(tree);
        const std::string canonical = canonicalManifest(signer.raw(), tree);
        writeSignatureFile(signatureDir.get(), signatureFileText(canonical, key.sign(canonical)));
        return signer;
    } catch (const SignatureError& error) {
        throw SignatureError(QStringLiteral("Cannot sign \"%1\": %2").arg(bundle, error.text()));
    }
}

}  // namespace qm::codesign
