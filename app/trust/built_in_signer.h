// The signer compiled into this build (the build setting QM_TRUSTED_SIGNER).
//
// Contract
// - builtInSigner() is the installer's one reading of that setting; everything that decides whom
//   to trust takes the answer as a parameter (codesign::trustedSigner), so that tests pass their
//   own anchor instead of rebuilding.
// - A release build always has one: the installer's own bundle, the release metadata and every
//   bundle it installs must then be signed by exactly that key. A development or test build has
//   none, and trusts the key that signed the installer's own bundle.
#pragma once

#include <optional>

#include "codesign/public_key.h"

namespace qm::trust {

// The key compiled in, or nothing in a build without one.
std::optional<codesign::PublicKey> builtInSigner();

}  // namespace qm::trust
