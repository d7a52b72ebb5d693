// The walk that removes a folder's tree, shared by removeTreeAt, which runs it in the calling
// process, and the removal process of detached_removal.h, which runs it after a fork and may then
// make system calls only. So the walk allocates nothing, takes no lock and throws nothing: its
// listings and the failing entry's path go into buffers its caller provides, and a failure is
// returned for the caller to report.
//
// It never follows a symlink: a link is removed as a link. Each entry is unlinked first, the
// usual case, in one call; an entry that turns out to be a folder is opened with O_NOFOLLOW,
// emptied and removed. A folder of the running user that lacks read, search or write permission
// for its owner is opened up first, by mode changes that never follow a link. A folder is read
// again from its start until a reading removes nothing, so that nothing is left behind whatever
// the file system lists while its entries go.
#pragma once

#include <limits.h>

#include <cstddef>

#include "base/unique_fd.h"

namespace qm::transaction {

// Folders deeper than this below the walk's folder are not entered; a bundle allows 256 levels.
inline constexpr int maxRemovalDepth = 300;
// One folder's listing buffer; the walk needs one for each level it is in.
inline constexpr std::size_t removalListingSize = 2048;
inline constexpr std::size_t removalListingsSize = maxRemovalDepth * removalListingSize;
// Room for the deepest path the walk reaches: with it, no path is too long to be named.
inline constexpr std::size_t deepestRemovalPathSize = maxRemovalDepth * (NAME_MAX + 1);

// What the walk was doing when it failed.
enum class RemovalStep { Remove, Inspect, List, Open };

// The text a report of a failed step starts with.
inline const char* removalStepText(RemovalStep step) {
    switch (step) {
        case RemovalStep::Inspect:
            return "Could not inspect";
        case RemovalStep::List:
            return "Could not list";
        case RemovalStep::Open:
            return "Could not open the folder";
        case RemovalStep::Remove:
            break;
    }
    return "Could not remove";
}

struct RemovalBuffers {
    char* listings;  // removalListingsSize bytes
    // The failing entry's path below the folder, '/'-separated and '\0'-terminated; empty for
    // the folder itself.
    char* path;
    std::size_t pathSize;
};

struct RemovalFailure {
    RemovalStep step = RemovalStep::Remove;
    int error = 0;
};

// Removes everything inside the folder folderFd, leaving the folder itself. false, with failure
// set and buffers.path naming the entry, when something could not be removed; a path that does
// not fit into buffers.path fails with ENAMETOOLONG.
bool removeFolderContents(int folderFd, const RemovalBuffers& buffers, RemovalFailure& failure);

// Opens the folder `name` of parentFd (a name, or a path as openat takes it) to remove its
// entries, never following a symlink as its last component, and opens up a folder of the running
// user as the walk does. Not valid, with errno set, when it cannot be opened.
UniqueFd openFolderForRemoval(int parentFd, const char* name);

}  // namespace qm::transaction
