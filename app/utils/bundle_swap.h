// Putting a staged bundle in place of the installed one in a single step, so that at every
// instant the applications folder holds either the complete old bundle or the complete new one.
#pragma once

#include <QString>

namespace qm {

// Exchanges staged with installed (both in the same folder or file system). When nothing is
// installed, staged is renamed to installed, failing rather than replacing anything that appears
// meanwhile. Returns true when an old bundle was replaced: it is now at staged. Throws an
// InstallerError naming both paths and the operating system's reason.
bool swapIntoPlace(const QString& staged, const QString& installed);

}  // namespace qm
