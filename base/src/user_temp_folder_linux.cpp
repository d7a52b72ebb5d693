#include "base/user_temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/folder_listing.h"
#include "base/unique_fd.h"

namespace qm::temp_folder {
namespace {

constexpr const char* sharedTemporary = "/tmp";

std::string reason(int error) {
    return std::strerror(error);
}

[[noreturn]] void fail(const std::string& root, const std::string& text) {
    throw TemporaryFolderError("No private temporary folder in " + root + ": " + text);
}

// Others may create names in a shared folder such as /tmp, but only the owner may rename or
// remove a folder there when the sticky bit is set; without it nothing in it can be trusted.
void checkSharedFolder(const std::string& root, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail(root, reason(errno));
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        fail(root, "it belongs to user id " + std::to_string(info.st_uid));
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        fail(root, "others may write to it and it has no sticky bit");
    }
}

// Whether others than its owner may create names in the folder at path.
bool writableByOthers(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool isOwnPrivateFolder(int parent, const char* name) {
    struct stat info {};
    return ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

// The name with the lowest sort order among "<stem>-XXXXXX" that is a private folder of ours.
std::optional<std::string> earlierAlternative(int parent, const std::string& stem) {
    const std::string prefix = stem + "-";
    std::optional<std::string> first;
    for (const FolderEntry& entry : listFolder(parent).entries) {
        const std::string& name = entry.name;
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            (!first || name < *first) && isOwnPrivateFolder(parent, name.c_str())) {
            first = name;
        }
    }
    return first;
}

std::string ownStem() {
    return "com.quillmere.qminstaller-" + std::to_string(::geteuid());
}

// A private folder of this user's in the shared folder root, found again by every lookup.
std::string privateFolderIn(const std::string& root) {
    const UniqueFd shared(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!shared.valid()) {
        fail(root, reason(errno));
    }
    checkSharedFolder(root, shared.get());
    const std::string stem = ownStem();
    const std::string base = root + "/";
    if (::mkdirat(shared.get(), stem.c_str(), 0700) == 0) {
        // The umask may have taken bits off; the folder is ours and new.
        ::fchmodat(shared.get(), stem.c_str(), 0700, 0);
    } else if (errno != EEXIST) {
        fail(root, "could not create " + base + stem + ": " + reason(errno));
    }
    if (isOwnPrivateFolder(shared.get(), stem.c_str())) {
        return base + stem;
    }
    if (const std::optional<std::string> earlier = earlierAlternative(shared.get(), stem)) {
        return base + *earlier;
    }
    std::string fresh = base + stem + "-XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr) {
        fail(root, "could not create " + fresh + ": " + reason(errno));
    }
    return fresh;
}

// The private folder privateFolderIn would give, when it exists; nothing is made.
std::optional<std::string> existingPrivateFolderIn(const std::string& root) {
    const UniqueFd shared(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!shared.valid()) {
        return std::nullopt;
    }
    const std::string stem = ownStem();
    if (isOwnPrivateFolder(shared.get(), stem.c_str())) {
        return root + "/" + stem;
    }
    if (const std::optional<std::string> earlier = earlierAlternative(shared.get(), stem)) {
        return root + "/" + *earlier;
    }
    return std::nullopt;
}

// A place temporary folders may go.
struct Candidate {
    std::string root;
    // Named by TMPDIR or XDG_RUNTIME_DIR: the folder itself is used, unless others may write it.
    bool named = false;
};

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// The user's cache folder, when the variables name an absolute one.
std::optional<std::string> cacheFolder() {
    if (const std::optional<std::string> cache = variable("XDG_CACHE_HOME");
        cache && cache->starts_with('/')) {
        return *cache;
    }
    if (const std::optional<std::string> home = variable("HOME"); home && home->starts_with('/')) {
        return *home + "/.cache";
    }
    return std::nullopt;
}

// The candidates in order, each root once. The first of them is the folder of a lookup without a
// size.
std::vector<Candidate> candidates() {
    std::vector<Candidate> found;
    const auto add = [&found](const std::string& root, bool named) {
        for (const Candidate& candidate : found) {
            if (candidate.root == root) {
                return;
            }
        }
        found.push_back(Candidate{root, named});
    };
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        if (const std::optional<std::string> root = variable(name)) {
            add(*root, true);
        }
    }
    add(sharedTemporary, false);
    add("/var/tmp", false);
    if (const std::optional<std::string> cache = cacheFolder()) {
        add(*cache, false);
    }
    return found;
}

std::string folderOf(const Candidate& candidate) {
    // A folder others may write, /tmp itself for example, gets the same per-user naming as /tmp:
    // otherwise anyone could take the download folder's name there first.
    return candidate.named && !writableByOthers(candidate.root.c_str())
               ? candidate.root
               : privateFolderIn(candidate.root);
}

std::string purposeText(TemporaryUse use) {
    return use == TemporaryUse::Download ? "the download" : "the image's files";
}

}  // namespace

std::string userTemporaryFolder() {
    return folderOf(candidates().front());
}

std::string userTemporaryFolderFor(std::uint64_t needed, TemporaryUse use, const RoomQuery& room) {
    std::vector<Candidate> all = candidates();
    // TMPDIR is the user's own choice for exactly this: nothing else is tried beside it.
    if (variable("TMPDIR")) {
        all.resize(1);
    }
    std::vector<std::optional<FolderRoom>> rooms;
    for (const Candidate& candidate : all) {
        rooms.push_back(room(candidate.root));
    }
    std::vector<std::size_t> order;
    if (use == TemporaryUse::MountPoint) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (rooms[i] && rooms[i]->inMemory) {
                order.push_back(i);
            }
        }
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        order.push_back(i);
    }
    std::vector<bool> tried(all.size(), false);
    std::string unusable;  // why a candidate with room held no folder of ours
    for (const std::size_t index : order) {
        if (tried[index] || !rooms[index] || !hasRoomFor(*rooms[index], needed)) {
            continue;
        }
        tried[index] = true;
        try {
            return folderOf(all[index]);
        } catch (const TemporaryFolderError& error) {
            unusable += std::string("; ") + error.what();
        }
    }
    std::string where;
    for (std::size_t i = 0; i < all.size(); ++i) {
        where += (i == 0 ? "" : ", ") + all[i].root;
        if (!rooms[i]) {
            where += " could not be measured";
        } else if (!tried[i]) {
            where += " has " + std::to_string(rooms[i]->available) + " bytes free and keeps " +
                     std::to_string(marginOf(*rooms[i])) + " free";
        } else {
            where += " holds no folder of this user's";
        }
    }
    throw NoRoomError("There is not enough free space for " + purposeText(use) + " (" +
                      std::to_string(needed) + " bytes) in any temporary folder: " + where +
                      unusable);
}

std::vector<std::string> existingUserTemporaryFolders() {
    std::vector<Candidate> all = candidates();
    if (variable("TMPDIR")) {
        all.resize(1);
    }
    std::vector<std::string> found;
    for (const Candidate& candidate : all) {
        struct stat info {};
        if (candidate.named && !writableByOthers(candidate.root.c_str())) {
            if (::stat(candidate.root.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                found.push_back(candidate.root);
            }
        } else if (std::optional<std::string> folder = existingPrivateFolderIn(candidate.root)) {
            found.push_back(*folder);
        }
    }
    return found;
}

}  // namespace qm::temp_folder
