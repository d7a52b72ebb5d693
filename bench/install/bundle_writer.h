// Writing a BundleLayout to disk with reproducible contents and modes.
#pragma once

#include <stdexcept>
#include <string>

#include "bundle_layout.h"

namespace qm::bench {

class BundleWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates bundleDir (which must not exist yet) and every file, folder and symlink of layout
// below it. File contents are pseudo-random bytes derived from each path, so no two files are
// alike and nothing compresses or deduplicates. Modes are set explicitly (folders and
// executables 0755, other files 0644) whatever the umask, as a signed bundle needs. Throws
// BundleWriteError naming the path and the reason.
void writeBundle(const BundleLayout& layout, const std::string& bundleDir);

}  // namespace qm::bench
