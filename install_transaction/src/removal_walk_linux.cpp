#include "removal_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm::transaction {

namespace {

// An entry of what getdents64 reads.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One removal: the path of the entry it is at, kept in the caller's buffer, and the failure.
class RemovalWalk {
public:
    RemovalWalk(const RemovalBuffers& buffers, RemovalFailure& failure)
        : _buffers(buffers), _failure(failure) {
        _buffers.path[0] = '\0';
    }

    // Removes everything inside folderFd, which is depth levels below the walk's folder.
    bool removeContents(int folderFd, int depth) {
        char* listing = _buffers.listings + static_cast<std::size_t>(depth) * removalListingSize;
        // Entries are removed while the folder is read; reading again from the start until it is
        // empty leaves nothing behind whatever the file system returns meanwhile.
        for (bool removedAny = true; removedAny;) {
            removedAny = false;
            if (::lseek(folderFd, 0, SEEK_SET) != 0) {
                return fail(RemovalStep::List, errno);
            }
            for (;;) {
                const long got = ::syscall(SYS_getdents64, folderFd, listing, removalListingSize);
                if (got < 0) {
                    return fail(RemovalStep::List, errno);
                }
                if (got == 0) {
                    break;
                }
                for (long offset = 0; offset < got;) {
                    const auto* entry = reinterpret_cast<const LinuxDirent64*>(listing + offset);
                    offset += entry->d_reclen;
                    if (isDotOrDotDot(entry->d_name)) {
                        continue;
                    }
                    if (!removeEntry(folderFd, entry->d_name, depth)) {
                        return false;
                    }
                    removedAny = true;
                }
            }
        }
        return true;
    }

private:
    bool fail(RemovalStep step, int error) {
        _failure.step = step;
        _failure.error = error;
        return false;
    }

    bool removeEntry(int folderFd, const char* name, int depth) {
        const std::size_t saved = _length;
        if (!push(name)) {
            return fail(RemovalStep::Remove, ENAMETOOLONG);
        }
        // Unlinked first, the usual case; a folder (EISDIR, or EPERM for an immutable one) is
        // emptied and removed. An entry gone meanwhile is as good as removed.
        if (::unlinkat(folderFd, name, 0) != 0 && errno != ENOENT) {
            const int error = errno;
            struct stat status {};
            if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    return fail(RemovalStep::Inspect, errno);
                }
            } else if (!S_ISDIR(status.st_mode)) {
                return fail(RemovalStep::Remove, error);
            } else if (!removeFolder(folderFd, name, depth + 1)) {
                return false;
            }
        }
        _length = saved;
        _buffers.path[_length] = '\0';
        return true;
    }

    bool removeFolder(int parentFd, const char* name, int depth) {
        if (depth >= maxRemovalDepth) {
            return fail(RemovalStep::Open, ELOOP);
        }
        UniqueFd folder = openFolderForRemoval(parentFd, name);
        if (!folder.valid()) {
            return fail(RemovalStep::Open, errno);
        }
        const bool emptied = removeContents(folder.get(), depth);
        folder.reset();
        if (!emptied) {
            return false;
        }
        if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
            return fail(RemovalStep::Remove, errno);
        }
        return true;
    }

    // Appends name to the path; false when it does not fit.
    bool push(const char* name) {
        const std::size_t length = ::strlen(name);
        const std::size_t needed = _length + (_length > 0 ? 1 : 0) + length;
        if (needed >= _buffers.pathSize) {
            return false;
        }
        if (_length > 0) {
            _buffers.path[_length++] = '/';
        }
        ::memcpy(_buffers.path + _length, name, length + 1);
        _length += length;
        return true;
    }

    const RemovalBuffers& _buffers;
    RemovalFailure& _failure;
    std::size_t _length = 0;
};

}  // namespace

bool removeFolderContents(int folderFd, const RemovalBuffers& buffers, RemovalFailure& failure) {
    return RemovalWalk(buffers, failure).removeContents(folderFd, 0);
}

UniqueFd openFolderForRemoval(int parentFd, const char* name) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd folder(::openat(parentFd, name, flags));
    struct stat status {};
    // Only the running user's own folder, and the mode of a link is never changed.
    if (!folder.valid() && errno == EACCES &&
        ::fstatat(parentFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == ::geteuid() &&
        ::fchmodat(parentFd, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
        folder = UniqueFd(::openat(parentFd, name, flags));
    }
    if (!folder.valid()) {
        return folder;
    }
    // A read-only folder of the user's own is opened up, or nothing in it could go.
    if (::fstat(folder.get(), &status) == 0 && status.st_uid == ::geteuid() &&
        (status.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(folder.get(), (status.st_mode & 07777) | S_IRWXU);
    }
    return folder;
}

}  // namespace qm::transaction
