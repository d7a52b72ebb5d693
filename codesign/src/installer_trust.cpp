/*
 * Works out which public key a bundle has to be signed with, using the signature on the
 * installer's own folder. Without an anchor, the key which that folder names is taken once the
 * folder verifies under it; with one, the folder must name the anchor and verify under it. Errors
 * are wrapped on the way up, so that the final text tells both what was refused and why.
 */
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
        // Works on the descriptor that the signature was read through, so both steps see the same
        // folder even if the path is replaced in between.
        checkBundle(root.get(), stored, signer);
        return signer;
    } catch (const SignatureError& error) {
        throw SignatureError(untrustingReason(executableDir, error.text()));
    }
}

PublicKey trustedSigner(const QString& executableDir, const std::optional<PublicKey>& anchor) {
    if (!anchor) {
        return trustedKeyOfInstaller(executableDir);
    }
    // The key the folder names is only compared with the anchor, never trusted for itself.
    std::optional<PublicKey> signer;
    // Once this block is passed, signer holds a value, as the handler throws again; the comparison
    // below relies on that.
    try {
        const UniqueFd root = openBundleRoot(executableDir);
        const StoredSignature stored = readStoredSignature(root.get());
        signer = PublicKey::fromRaw(stored.signerKey);
        // Another signer is refused below, with both fingerprints.
        if (*signer == *anchor) {
            checkBundle(root.get(), stored, *anchor);
        }
    } catch (const SignatureError& error) {
        throw SignatureError(
            QStringLiteral("the installer itself is not signed by the trusted signer %1 it was "
                           "built with, so it trusts no signer (its folder \"%2\": %3)")
                .arg(anchor->fingerprint(), executableDir, error.text()));
    }
    // Stands outside the try, because the handler there would wrap this text in its own message.
    if (!(*signer == *anchor)) {
        throw SignatureError(
            QStringLiteral("the installer itself (\"%1\") is signed by %2, not by the trusted "
                           "signer %3 this installer was built with, so it trusts no signer")
                .arg(executableDir, signer->fingerprint(), anchor->fingerprint()));
    }
    // Reached only with equal keys, in which case checkBundle has also accepted the folder.
    return *anchor;
}

PublicKey trustedSignerFor(const QString& bundle, const QString& executableDir,
                           const std::optional<PublicKey>& anchor) {
    try {
        return trustedSigner(executableDir, anchor);
    } catch (const SignatureError& error) {
        // The reason why the installer trusts no signer becomes the reason for refusing this
        // bundle.
        throw SignatureError(refusalText(bundle, error.text()));
    }
}

void verifyAgainstInstaller(const QString& bundle, const QString& executableDir,
                            const std::optional<PublicKey>& anchor) {
    // The signer is worked out first, so when the installer's own folder fails, verifyBundle is
    // not called.
    verifyBundle(bundle, trustedSignerFor(bundle, executableDir, anchor));
}

std::optional<PublicKey> compiledInSigner(const char* pemText) {
    const QByteArray pem(pemText);
    // A null or empty text means no anchor, which makes trustedSigner fall back to the key of the
    // installer's folder. Any other text goes to fromPem and is never taken as absent.
    if (pem.isEmpty()) {
        return std::nullopt;
    }
    return PublicKey::fromPem(pem, QStringLiteral("the trusted signer compiled into this build"));
}

}  // namespace qm::codesign
