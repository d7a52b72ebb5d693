// The helper's own rollback check: whoever holds its channel must not be able to put an older,
// perhaps vulnerable, build in place of the installed one for every user of the machine.
#pragma once

namespace qm::native {

// Throws NativeFailure when the staged bundle's CFBundleVersion is lower than that of the
// installed bundle (applicationsFolderFd/Quillmere.app), or when the installed bundle has a
// build number and the staged one has none. Nothing installed, or no build number in it: no
// floor. Reads both property lists through descriptors, never following a symlink.
void refuseOlderBuild(int stagedBundleFd, int applicationsFolderFd);

}  // namespace qm::native
