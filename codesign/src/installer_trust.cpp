#include <optional>

#include "bundle_check.h"
#include "codesign/codesign.h"
#include "signature_location.h"

namespace qm::codesign {

namespace {

QString untrustingReason(const QString& executableDir, const QString& why) {
    return QStringLiteral(
               "the installer itself is not signed, so it trusts no signer (its folder \"%1\": "
               "%2)")
        .arg(executableDir, why);
}

}  // namespace

PublicKey trustedKeyOfInstaller(const QString& executableDir) {
    try {
        // The installer's folder is checked against the key it names itself: what makes that
        // key trusted is that the folder verifies under it.
        const UniqueFd root = openBundleRoot(executableDir);
        const StoredSignature stored = readStoredSignature(root.get());
        const PublicKey signer = PublicKey::fromRaw(stored.signerKey);
        checkBundle(root.get(), stored, signer);
        return signer;
    } catch (const SignatureError& error) {
        throw SignatureError(untrustingReason(executableDir, error.text()));
    }
}

void verifyAgainstInstaller(const QString& bundle, const QString& executableDir) {
    std::optional<PublicKey> trusted;
    try {
        trusted = trustedKeyOfInstaller(executableDir);
    } catch (const SignatureError& error) {
        throw SignatureError(refusalText(bundle, error.text()));
    }
    verifyBundle(bundle, *trusted);
}

}  // namespace qm::codesign
