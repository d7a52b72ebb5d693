// Removing and copying whole trees without ever following a symlink: a link is removed or
// copied as a link, never the thing it points to.
#pragma once

#include <string>

namespace qm::native {

// Removes path and everything below it; a missing path is not an error. Directories the
// running user owns but cannot enter or write are opened up first (an image may carry
// read-only directories). Throws a NativeFailure naming the entry that could not be removed.
void removeTree(const std::string& path);

// removeTree that reports nothing, for cleaning up after another failure.
void removeTreeQuietly(const std::string& path) noexcept;

// Copies source (a directory, a file or a symlink) to destination, keeping permission bits,
// symlinks and modification times, and replaces whatever destination was. The copy is made in
// a private staging folder beside destination and renamed into place, so a failure leaves
// destination as it was and no half copy. FIFOs, devices and sockets are refused.
void copyReplacing(const std::string& source, const std::string& destination);

}  // namespace qm::native
