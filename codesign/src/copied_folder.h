// Reaching a folder of a copy being made from the copy's root, and writing a small file into it.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <string>

#include "base/unique_fd.h"

namespace qm::codesign {

// The folder `path` below rootFd, reached one component at a time without following a symlink;
// an invalid descriptor, with errno set, when it cannot be opened.
UniqueFd openCopiedFolder(int rootFd, const std::string& path);

// Creates the file `name` in folderFd (it must not exist), writes text into it and gives it mode;
// the open file, or an invalid descriptor with errno set when a step fails.
UniqueFd writeNewFile(int folderFd, const char* name, const QByteArray& text, mode_t mode);

}  // namespace qm::codesign
