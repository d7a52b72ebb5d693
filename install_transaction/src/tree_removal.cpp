/*
 * Deletes a file or a whole folder tree, working from open folder descriptors instead of full
 * paths. removeTreeAt() and removeContents() call each other, going down to the deepest entries
 * first, because a folder can be removed only once it is empty. The shownPath carried along serves
 * error messages only.
 */
#include "install_transaction/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "install_transaction/transaction_error.h"

namespace qm::transaction {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

// Opens a folder for removing its entries. A folder of the running user that lacks read, search
// or write permission for its owner is given them first; the mode change never follows a link.
int openFolderForRemoval(int parentFd, const std::string& name, const std::string& shownPath) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parentFd, name.c_str(), flags);
    // Opening needs read permission, so a folder with mode 0000 fails with EACCES until its owner
    // bits are set.
    if (fd < 0 && errno == EACCES &&
        ::fchmodat(parentFd, name.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
        fd = ::openat(parentFd, name.c_str(), flags);
    }
    if (fd < 0) {
        failWithErrno("Could not open the folder", shownPath, errno);
    }
    struct stat status {};
    // A folder can open for reading and still refuse the removal of its entries: 0555 becomes 0755
    // here. A failed change is left to surface at the removal itself.
    if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() &&
        (status.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(fd, (status.st_mode & 07777) | S_IRWXU);
    }
    return fd;
}

}  // namespace

std::vector<std::string> entryNames(int folderFd, const std::string& shownPath) {
    // closedir() closes the descriptor it was given, so a duplicate is handed over and the
    // caller's stays open. Both share one read position, hence the rewind below.
    const int readerFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* folder = readerFd < 0 ? nullptr : ::fdopendir(readerFd);
    if (folder == nullptr) {
        const int error = errno;
        if (readerFd >= 0) {
            ::close(readerFd);
        }
        failWithErrno("Could not list", shownPath, error);
    }
    ::rewinddir(folder);
    std::vector<std::string> names;
    // readdir() returns null both at the end and on an error; only an errno cleared before each
    // call tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(folder);
    if (error != 0) {
        failWithErrno("Could not list", shownPath, error);
    }
    return names;
}

void removeTreeAt(int parentFd, const std::string& name, const std::string& shownPath) {
    struct stat status {};
    if (::fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed, here and at the unlink below.
        if (errno == ENOENT) {
            return;
        }
        failWithErrno("Could not inspect", shownPath, errno);
    }
    int unlinkFlags = 0;
    if (S_ISDIR(status.st_mode)) {
        // The descriptor is closed at the end of this block, before the emptied folder itself is
        // removed.
        const Descriptor folder(openFolderForRemoval(parentFd, name, shownPath));
        removeContents(folder.get(), shownPath);
        unlinkFlags = AT_REMOVEDIR;
    }
    if (::unlinkat(parentFd, name.c_str(), unlinkFlags) != 0 && errno != ENOENT) {
        failWithErrno("Could not remove", shownPath, errno);
    }
}

void removeContents(int folderFd, const std::string& shownPath) {
    // The names are collected in full before the first removal, so deleting does not disturb the
    // listing.
    for (const std::string& name : entryNames(folderFd, shownPath)) {
        removeTreeAt(folderFd, name, shownPath + "/" + name);
    }
}

}  // namespace qm::transaction
