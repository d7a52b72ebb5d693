// The entries of a bundle as they are on disk now, with the rules of what may be signed.
#pragma once

#include <vector>

#include "codesign/manifest_entry.h"

namespace qm::codesign {

// Every entry below the bundle folder rootFd, sorted by path, except signature.json. Walks the
// tree through directory descriptors and never follows a symlink. Throws SignatureError for an
// entry that may not be signed (see entry_rules.h), for anything in Contents/_CodeSignature but
// signature.json, for names that are not UTF-8, for a tree nested deeper than 256 folders and
// for anything it cannot read.
std::vector<ManifestEntry> scanBundleTree(int rootFd);

}  // namespace qm::codesign
