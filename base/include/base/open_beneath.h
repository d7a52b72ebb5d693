// Opening a path inside a folder, such as a file of a bundle by its bundle-relative path, so that
// the path can lead nowhere else: not above the folder, and through no symbolic link on the way,
// so that a folder linked to a hanging mount or to another user's files is never entered.
#pragma once

#include <sys/types.h>

#include <string>

namespace qm {

// openat(rootFd, path, flags, mode) for a relative path that stays below rootFd, names no ".."
// and crosses no symlink in any component, the last included. Uses openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS; on a kernel without openat2, walks the path one folder at a time with
// O_NOFOLLOW. Returns the descriptor, or -1 with errno set (ELOOP for a symlink, EXDEV or
// EINVAL for a path that would leave the folder).
int openBeneath(int rootFd, const std::string& path, int flags, mode_t mode = 0);

namespace detail {

// The two ways, for the tests: openat2 (-1 with ENOSYS where the kernel has none) and the walk.
int openBeneathWithOpenat2(int rootFd, const std::string& path, int flags, mode_t mode);
int openBeneathByWalking(int rootFd, const std::string& path, int flags, mode_t mode);

}  // namespace detail

}  // namespace qm
