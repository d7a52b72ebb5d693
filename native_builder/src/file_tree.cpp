#include "file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "file_descriptor.h"
#include "native_failure.h"

namespace qm::native {

namespace {

[[noreturn]] void failWithErrno(const std::string& what, const std::string& path) {
    throw NativeFailure("could not " + what + " " + path + ": " + errnoText(errno));
}

std::vector<std::string> entryNames(int directoryFd, const std::string& shownPath) {
    const int readerFd = ::dup(directoryFd);
    DIR* directory = readerFd < 0 ? nullptr : ::fdopendir(readerFd);
    if (directory == nullptr) {
        const int error = errno;
        if (readerFd >= 0) {
            ::close(readerFd);
        }
        errno = error;
        failWithErrno("list", shownPath);
    }
    ::rewinddir(directory);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(directory);
    if (error != 0) {
        errno = error;
        failWithErrno("list", shownPath);
    }
    return names;
}

// Opens a directory for removing its entries. A directory of the running user that lacks read,
// search or write permission for its owner is given them first.
int openDirectoryForRemoval(int parentFd, const std::string& name, const std::string& shownPath) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parentFd, name.c_str(), flags);
    if (fd < 0 && errno == EACCES && ::fchmodat(parentFd, name.c_str(), S_IRWXU, 0) == 0) {
        fd = ::openat(parentFd, name.c_str(), flags);
    }
    if (fd < 0) {
        failWithErrno("open the folder", shownPath);
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() &&
        (status.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(fd, (status.st_mode & 07777) | S_IRWXU);
    }
    return fd;
}

void removeEntries(int directoryFd, const std::string& shownPath);

void removeEntry(int parentFd, const std::string& name, const std::string& shownPath) {
    struct stat status {};
    if (::fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return;
        }
        failWithErrno("inspect", shownPath);
    }
    int unlinkFlags = 0;
    if (S_ISDIR(status.st_mode)) {
        const FileDescriptor directory(openDirectoryForRemoval(parentFd, name, shownPath));
        removeEntries(directory.get(), shownPath);
        unlinkFlags = AT_REMOVEDIR;
    }
    if (::unlinkat(parentFd, name.c_str(), unlinkFlags) != 0 && errno != ENOENT) {
        failWithErrno("remove", shownPath);
    }
}

void removeEntries(int directoryFd, const std::string& shownPath) {
    for (const std::string& name : entryNames(directoryFd, shownPath)) {
        removeEntry(directoryFd, name, shownPath + "/" + name);
    }
}

void copyContents(int sourceFd, int destinationFd, const std::string& sourcePath,
                  const std::string& destinationPath) {
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t copied = 0;
        if (kernelCopy) {
            copied = ::copy_file_range(sourceFd, nullptr, destinationFd, nullptr, 1 << 30, 0);
            if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                               errno == EOPNOTSUPP || errno == EPERM)) {
                // Not possible between these two files: continue with plain reads and writes
                // from the current offsets.
                kernelCopy = false;
                buffer.resize(1 << 20);
                continue;
            }
            if (copied < 0 && errno != EINTR) {
                failWithErrno("copy " + sourcePath + " to", destinationPath);
            }
        } else {
            copied = ::read(sourceFd, buffer.data(), buffer.size());
            if (copied < 0 && errno != EINTR) {
                failWithErrno("read", sourcePath);
            }
            for (ssize_t written = 0; written < copied;) {
                const ssize_t n = ::write(destinationFd, buffer.data() + written, copied - written);
                if (n < 0 && errno != EINTR) {
                    failWithErrno("write", destinationPath);
                }
                written += n < 0 ? 0 : n;
            }
        }
        if (copied == 0) {
            return;
        }
    }
}

const char* specialFileKind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "of an unknown kind";
}

void copyEntry(int sourceParentFd, const std::string& sourceName, const std::string& sourcePath,
               int destinationParentFd, const std::string& destinationName,
               const std::string& destinationPath, mode_t removedBits) {
    struct stat status {};
    if (::fstatat(sourceParentFd, sourceName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        failWithErrno("inspect", sourcePath);
    }
    const mode_t permissions = status.st_mode & 07777 & ~removedBits;
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (S_ISDIR(status.st_mode)) {
        // Created private and given its real mode last, once everything is inside.
        if (::mkdirat(destinationParentFd, destinationName.c_str(), S_IRWXU) != 0) {
            failWithErrno("create the folder", destinationPath);
        }
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const FileDescriptor source(::openat(sourceParentFd, sourceName.c_str(), flags));
        if (source.get() < 0) {
            failWithErrno("open the folder", sourcePath);
        }
        const FileDescriptor destination(
            ::openat(destinationParentFd, destinationName.c_str(), flags));
        if (destination.get() < 0) {
            failWithErrno("open the folder", destinationPath);
        }
        for (const std::string& name : entryNames(source.get(), sourcePath)) {
            copyEntry(source.get(), name, sourcePath + "/" + name, destination.get(), name,
                      destinationPath + "/" + name, removedBits);
        }
        if (::fchmod(destination.get(), permissions) != 0 ||
            ::futimens(destination.get(), times) != 0) {
            failWithErrno("set the mode and times of", destinationPath);
        }
    } else if (S_ISREG(status.st_mode)) {
        const FileDescriptor source(
            ::openat(sourceParentFd, sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (source.get() < 0) {
            failWithErrno("open", sourcePath);
        }
        const FileDescriptor destination(
            ::openat(destinationParentFd, destinationName.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (destination.get() < 0) {
            failWithErrno("create", destinationPath);
        }
        copyContents(source.get(), destination.get(), sourcePath, destinationPath);
        if (::fchmod(destination.get(), permissions) != 0 ||
            ::futimens(destination.get(), times) != 0) {
            failWithErrno("set the mode and times of", destinationPath);
        }
    } else if (S_ISLNK(status.st_mode)) {
        std::vector<char> target(static_cast<size_t>(status.st_size) + 1);
        const ssize_t length =
            ::readlinkat(sourceParentFd, sourceName.c_str(), target.data(), target.size());
        if (length < 0) {
            failWithErrno("read the symlink", sourcePath);
        }
        if (static_cast<size_t>(length) >= target.size()) {
            throw NativeFailure("could not read the symlink " + sourcePath +
                                ": it changed while being copied");
        }
        target[length] = '\0';
        if (::symlinkat(target.data(), destinationParentFd, destinationName.c_str()) != 0) {
            failWithErrno("create the symlink", destinationPath);
        }
        if (::utimensat(destinationParentFd, destinationName.c_str(), times, AT_SYMLINK_NOFOLLOW) !=
            0) {
            failWithErrno("set the times of", destinationPath);
        }
    } else {
        throw NativeFailure("could not copy " + sourcePath + ": it is " +
                            specialFileKind(status.st_mode) +
                            ", and only folders, files and symlinks are copied");
    }
}

}  // namespace

void removeTree(const std::string& path) {
    if (path.empty()) {
        throw NativeFailure("Could not remove a tree: the path is empty");
    }
    try {
        removeEntry(AT_FDCWD, path, path);
    } catch (const NativeFailure& failure) {
        throw NativeFailure(std::string("Could not remove ") + path + ": " + failure.what());
    }
}

void removeTreeQuietly(const std::string& path) noexcept {
    try {
        removeTree(path);
    } catch (...) {
        // Already reporting another failure; this one adds nothing the caller can act on.
    }
}

void copyTree(const std::string& source, int destinationFolderFd, const std::string& name,
              const std::string& shownDestination, mode_t removedBits) {
    try {
        if (source.empty()) {
            throw NativeFailure("the source path is empty");
        }
        copyEntry(AT_FDCWD, source, source, destinationFolderFd, name, shownDestination,
                  removedBits);
    } catch (const NativeFailure& failure) {
        throw NativeFailure("Could not copy " + source + " to " + shownDestination + ": " +
                            failure.what());
    }
}

}  // namespace qm::native
