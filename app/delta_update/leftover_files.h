// The files an interrupted run left in its staging folder: the bundle folder it was assembling,
// open, and which of the new bundle's files it may hold, so that they are reused rather than
// fetched again (AssemblyFolder::adopt hashes each before it is taken).
#pragma once

#include <QString>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "codesign/manifest_entry.h"
#include "release_format/image_index.h"

namespace qm::delta {

struct LeftoverFiles {
    UniqueFd root;                     // the leftover's bundle folder; invalid when it has none
    std::set<std::string> candidates;  // paths holding a regular file of the signed size
    std::set<std::string> partial;     // paths holding a shorter regular file: its start
};

// Looks below leftoverFd (a staging folder taken over) for the bundle folder bundleName and, in
// it, for every non-empty file of entries at its own path, whole or begun, through no symlink and
// without reading anything but folders.
LeftoverFiles findLeftoverFiles(int leftoverFd, const QString& bundleName,
                                const std::vector<codesign::ManifestEntry>& entries,
                                const std::map<std::string, IndexedRange>& fileData);

}  // namespace qm::delta
