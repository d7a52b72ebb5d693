// Removing and copying whole trees without ever following a symlink: a link is removed or
// copied as a link, never the thing it points to.
#pragma once

#include <sys/types.h>

#include <string>

namespace qm::native {

// Removes path and everything below it; a missing path is not an error. Directories the
// running user owns but cannot enter or write are opened up first (an image may carry
// read-only directories). Throws a NativeFailure naming the entry that could not be removed.
void removeTree(const std::string& path);

// removeTree that reports nothing, for cleaning up after another failure.
void removeTreeQuietly(const std::string& path) noexcept;

// Copies source (a directory, a file or a symlink) to the new entry name of the folder
// destinationFolderFd, keeping permission bits without removedBits, symlinks and modification
// times; new files belong to the running user. FIFOs, devices and sockets are refused. Throws a
// NativeFailure naming source and shownDestination; what was copied so far is left for the
// caller to remove.
void copyTree(const std::string& source, int destinationFolderFd, const std::string& name,
              const std::string& shownDestination, mode_t removedBits);

}  // namespace qm::native
