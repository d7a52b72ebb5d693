// Removing whole trees through descriptors, never following a symlink: a link is removed as a
// link, never the thing it points to, and renaming a folder on the way cannot redirect the
// removal elsewhere. The walk below a folder is the one the removal process of
// detached_removal.h makes; folders more than 300 levels below it are not entered.
#pragma once

#include <string>
#include <vector>

namespace qm::transaction {

// Removes the entry `name` of the folder parentFd and everything below it; a missing entry is not
// an error. Folders of the running user that it cannot enter or write are opened up first (a
// bundle may ship read-only folders). Throws TransactionError naming the entry below shownPath
// that could not be removed.
void removeTreeAt(int parentFd, const std::string& name, const std::string& shownPath);

// The names in the folder folderFd but "." and "..". Throws TransactionError naming shownPath.
std::vector<std::string> entryNames(int folderFd, const std::string& shownPath);

// Removes everything inside the folder folderFd, leaving the folder itself.
void removeContents(int folderFd, const std::string& shownPath);

}  // namespace qm::transaction
