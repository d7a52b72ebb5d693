// Listing a folder by its descriptor: the names in it and what each is, from the folder's start,
// through a descriptor of the listing's own, so that the folder's descriptor stays open. The
// listing's descriptor shares the folder descriptor's position, so the listing rewinds first.
#pragma once

#include <string>
#include <vector>

namespace qm {

enum class EntryType { folder, regularFile, other, unknown };

struct FolderEntry {
    std::string name;
    // As the folder says; unknown where the file system does not say (ask fstatat).
    EntryType type = EntryType::unknown;
};

struct FolderListing {
    std::vector<FolderEntry> entries;  // neither "." nor ".."
    // The errno that kept the folder from being listed, or ended the listing early (entries then
    // holds what came before); 0 when the listing is complete.
    int error = 0;
};

FolderListing listFolder(int folderFd);

}  // namespace qm
