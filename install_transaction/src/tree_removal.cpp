/*
 * Lists a folder's names and removes trees, working from open folder descriptors. The recursive
 * removal is left to the walk, which only returns its failures; the code here provides its buffers
 * and turns a failure into a thrown error. shownPath serves only for messages, never to find an
 * entry.
 */
#include "install_transaction/tree_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/folder_listing.h"
#include "base/unique_fd.h"
#include "install_transaction/transaction_error.h"
#include "removal_walk.h"

namespace qm::transaction {

std::vector<std::string> entryNames(int folderFd, const std::string& shownPath) {
    const FolderListing listing = listFolder(folderFd);
    if (listing.error != 0) {
        failWithErrno("Could not list", shownPath, listing.error);
    }
    std::vector<std::string> names;
    names.reserve(listing.entries.size());
    for (const FolderEntry& entry : listing.entries) {
        names.push_back(entry.name);
    }
    return names;
}

void removeTreeAt(int parentFd, const std::string& name, const std::string& shownPath) {
    struct stat status {};
    // The link itself is inspected, so a symlink to a folder keeps unlinkFlags at 0 and is
    // unlinked without its target being touched.
    if (::fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return;
        }
        failWithErrno("Could not inspect", shownPath, errno);
    }
    int unlinkFlags = 0;
    if (S_ISDIR(status.st_mode)) {
        const UniqueFd folder = openFolderForRemoval(parentFd, name.c_str());
        if (!folder.valid()) {
            failWithErrno("Could not open the folder", shownPath, errno);
        }
        removeContents(folder.get(), shownPath);
        unlinkFlags = AT_REMOVEDIR;
    }
    // AT_REMOVEDIR needs an empty folder: an entry added since the walk makes this fail and is
    // reported.
    if (::unlinkat(parentFd, name.c_str(), unlinkFlags) != 0 && errno != ENOENT) {
        failWithErrno("Could not remove", shownPath, errno);
    }
}

void removeContents(int folderFd, const std::string& shownPath) {
    // The walk allocates nothing, so its buffers are made here, left unfilled: only the part the
    // walk uses is ever touched.
    const auto listings = std::make_unique_for_overwrite<char[]>(removalListingsSize);
    // With a NAME_MAX of 255 this is 300 * 256 = 76800 bytes.
    const auto path = std::make_unique_for_overwrite<char[]>(deepestRemovalPathSize);
    RemovalFailure failure;
    if (!removeFolderContents(folderFd, {listings.get(), path.get(), deepestRemovalPathSize},
                              failure)) {
        // A failure at "a/b" below "/x" is shown as "/x/a/b"; an empty path means the folder
        // itself.
        failWithErrno(removalStepText(failure.step),
                      path[0] == '\0' ? shownPath : shownPath + "/" + path.get(), failure.error);
    }
}

}  // namespace qm::transaction
