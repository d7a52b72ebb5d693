// What differs between the entries recorded at signing and the tree on disk.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "codesign/manifest_entry.h"

namespace qm::codesign {

// The first difference in path order ("added entry …", "removed entry …", "changed entry …",
// "changed kind of …", "changed permission bits of …"), with the count of further ones; nothing
// when both lists hold the same entries. The order of either list does not matter.
std::optional<QString> describeDifference(std::vector<ManifestEntry> signedEntries,
                                          std::vector<ManifestEntry> treeEntries);

}  // namespace qm::codesign
