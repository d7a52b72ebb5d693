// The helper's own rollback check: whoever holds its channel must not be able to put an older,
// perhaps vulnerable, build in place of the installed one for every user of the machine.
#pragma once

#include <cstdint>
#include <optional>

namespace qm::native {

// The staged bundle's build, after checking it against the floor: the higher of the installed
// bundle's build (applicationsFolderFd/Quillmere.app) and `recorded`, the highest build the helper
// installed on this machine (see BuildRecord). Throws NativeFailure when the staged build is lower
// than the floor, or when there is a floor and the staged bundle has no build number. No floor at
// all: nothing is refused. Reads both property lists through descriptors, never following a
// symlink.
std::optional<std::int64_t> refuseOlderBuild(int stagedBundleFd, int applicationsFolderFd,
                                             std::optional<std::int64_t> recorded);

}  // namespace qm::native
