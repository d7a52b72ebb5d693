#include "trust/built_in_signer.h"

#include "codesign/codesign.h"
#include "settings.h"

namespace qm::trust {

std::optional<codesign::PublicKey> builtInSigner() {
    // The text was checked to be an Ed25519 public key when the build was configured.
    static const std::optional<codesign::PublicKey> signer =
        codesign::compiledInSigner(settings::trustedSignerPem);
    return signer;
}

}  // namespace qm::trust
