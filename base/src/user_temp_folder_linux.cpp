#include "base/user_temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace qm::temp_folder {
namespace {

constexpr const char* sharedTemporary = "/tmp";

std::string reason(int error) {
    return std::strerror(error);
}

[[noreturn]] void fail(const std::string& root, const std::string& text) {
    throw TemporaryFolderError("No private temporary folder in " + root + ": " + text);
}

class Folder {
public:
    explicit Folder(int fd) : _fd(fd) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    int fd() const { return _fd; }

private:
    int _fd;
};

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
    const int listed = ::dup(parent);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return std::nullopt;
    }
    const std::string prefix = stem + "-";
    std::optional<std::string> first;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            (!first || name < *first) && isOwnPrivateFolder(parent, entry->d_name)) {
            first = name;
        }
    }
    ::closedir(entries);
    return first;
}

// A private folder of this user's in the shared folder root, found again by every lookup.
std::string privateFolderIn(const std::string& root) {
    const Folder shared(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (shared.fd() < 0) {
        fail(root, reason(errno));
    }
    checkSharedFolder(root, shared.fd());
    const std::string stem = "com.quillmere.qminstaller-" + std::to_string(::geteuid());
    const std::string base = root + "/";
    if (::mkdirat(shared.fd(), stem.c_str(), 0700) == 0) {
        // The umask may have taken bits off; the folder is ours and new.
        ::fchmodat(shared.fd(), stem.c_str(), 0700, 0);
    } else if (errno != EEXIST) {
        fail(root, "could not create " + base + stem + ": " + reason(errno));
    }
    if (isOwnPrivateFolder(shared.fd(), stem.c_str())) {
        return base + stem;
    }
    if (const std::optional<std::string> earlier = earlierAlternative(shared.fd(), stem)) {
        return base + *earlier;
    }
    std::string fresh = base + stem + "-XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr) {
        fail(root, "could not create " + fresh + ": " + reason(errno));
    }
    return fresh;
}

}  // namespace

std::string userTemporaryFolder() {
    for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        const char* folder = std::getenv(variable);
        if (folder != nullptr && *folder != '\0') {
            // A folder others may write, /tmp itself for example, gets the same per-user naming
            // as /tmp: otherwise anyone could take the download folder's name there first.
            return writableByOthers(folder) ? privateFolderIn(folder) : folder;
        }
    }
    return privateFolderIn(sharedTemporary);
}

}  // namespace qm::temp_folder
