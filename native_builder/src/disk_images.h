// Attaching a disk image by extracting it into a private folder, and detaching it by removing
// that folder. The image may be ISO 9660 (with Rock Ridge), tar or zip. Only folders, files,
// symlinks that stay inside the image and hard links to files of the image are accepted;
// anything else fails the whole attach and leaves nothing behind.
#pragma once

#include <string>

namespace qm::native {

// Extracts the image into a fresh folder (mode 0700, owned by the running user) in the
// temporary directory and returns that folder, the mount point.
std::string attachImage(const std::string& imagePath);

// Removes a mount point that attachImage returned in this process. Any other path, and a mount
// point already detached, is refused. force changes nothing: an extracted tree is never busy.
void detachImage(const std::string& mountPoint, bool force);

}  // namespace qm::native
