// The installation helper's whole power: installing a bundle signed by the trusted signer at the
// one fixed destination, and removing what interrupted installations left behind.
#pragma once

#include <string>

#include "codesign/public_key.h"

namespace qm::native {

// The name every staging folder in the applications folder starts with.
inline constexpr const char* stagingPrefix = ".Quillmere.app.qm-staging-";

// Copies source into a fresh staging folder inside the applications folder (files belong to the
// running user; setuid, setgid, group and other write bits are dropped), verifies the staged
// copy against trustedKey, swaps it with the installed bundle in one step (or renames it when
// none is installed) and removes the old bundle. Any failure before the swap leaves the
// installed bundle as it was and removes the staging folder. Refuses any destination other than
// the applications folder + "/Quillmere.app". Throws a NativeFailure with the reason.
void installBundle(const std::string& source, const std::string& destination,
                   const codesign::PublicKey& trustedKey);

// Removes every staging folder in the applications folder; nothing else.
void removeStagingLeftovers();

}  // namespace qm::native
