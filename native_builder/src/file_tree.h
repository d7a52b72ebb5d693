// Removing whole trees by path without ever following a symlink: a link is removed as a link,
// never the thing it points to.
#pragma once

#include <string>

namespace qm::native {

// Removes path and everything below it; a missing path is not an error. Directories the
// running user owns but cannot enter or write are opened up first (an image may carry
// read-only directories). Throws a NativeFailure naming the entry that could not be removed.
void removeTree(const std::string& path);

// removeTree that reports nothing, for cleaning up after another failure.
void removeTreeQuietly(const std::string& path) noexcept;

}  // namespace qm::native
