/*
 * Lists an open folder's entries with the types readdir reports, leaving the caller's descriptor
 * open. A failure lands in the listing's error, beside the entries read before it.
 */
#include "base/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace qm {
namespace {

EntryType typeOf(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return EntryType::folder;
        case DT_REG:
            return EntryType::regularFile;
        case DT_UNKNOWN:
            return EntryType::unknown;
        default:
            return EntryType::other;
    }
}

}  // namespace

FolderListing listFolder(int folderFd) {
    FolderListing listing;
    // fdopendir takes its descriptor, so it gets a duplicate.
    UniqueFd reader(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    DIR* folder = reader.valid() ? ::fdopendir(reader.get()) : nullptr;
    if (folder == nullptr) {
        listing.error = errno;
        return listing;
    }
    // The duplicate shares its read position with folderFd, so without the rewind a second listing
    // could start at the end.
    reader.release();  // the listing closes it
    ::rewinddir(folder);
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            listing.entries.push_back(FolderEntry{name, typeOf(entry->d_type)});
        }
        // readdir returns null at the end and on failure alike; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
    }
    listing.error = errno;
    ::closedir(folder);
    return listing;
}

}  // namespace qm
