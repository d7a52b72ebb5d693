// Proof that every symlink of a bundle resolves inside it.
#pragma once

#include <vector>

#include "codesign/manifest_entry.h"

namespace qm::codesign {

// Throws SignatureError naming the first symlink whose target is absolute, climbs above the
// bundle folder or loops. The targets are resolved the way the kernel would, component by
// component over the scanned tree, so "a/.." where "a" is itself a symlink is followed before
// ".." applies. A component that does not exist is taken literally from there on.
void checkSymlinksStayInside(const std::vector<ManifestEntry>& entries);

}  // namespace qm::codesign
