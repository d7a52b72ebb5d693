// Opens the crash cache folder as one descriptor, walking its path from "/" one folder at a
// time so that nobody but this user or root can have placed or replaced any part of it.
//
// Contract
// - Every folder on the way is owned by this user or root, and others may not write to it unless
//   it has the sticky bit (as /tmp: there others cannot rename or remove what is not theirs).
// - A symlink on the way is followed only when it is owned by this user or root; its target is
//   walked by the same rules. More than 40 symlinks is a loop.
// - A missing folder is created with mode 0700 (where a folder already on the way was checked,
//   by mkdirat on its descriptor) and then checked like any other.
// - The last folder is no symlink, belongs to this user and gives its owner rwx; group and other
//   bits are taken off.
// - Everything is opened relative to the folder checked before it, so nothing that changes a
//   path after the walk can move the returned descriptor elsewhere.
#pragma once

#include <string>

namespace qm::crash {

// The descriptor (O_DIRECTORY, close-on-exec) or -1 with why set to the reason it was refused.
int openCacheFolder(const std::string& path, std::string* why);

}  // namespace qm::crash
