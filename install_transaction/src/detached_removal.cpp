#include "install_transaction/detached_removal.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "install_transaction/transaction_error.h"

namespace qm::transaction {

namespace {

// Folders deeper than this are not entered (a bundle allows 256 levels).
constexpr int maxDepth = 300;
constexpr std::size_t listingSize = 2048;

// What the removing process tells the caller at its end.
struct Report {
    int error = 0;             // 0: everything removed
    int step = 0;              // a Step
    char path[PATH_MAX] = {};  // below the removed entry; empty for the entry itself
};

enum Step { RemoveStep, ListStep, OpenStep, StartStep };

const char* stepText(int step) {
    switch (step) {
        case StartStep:
            return "Could not start removing";
        case ListStep:
            return "Could not list";
        case OpenStep:
            return "Could not open the folder";
        default:
            return "Could not remove";
    }
}

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// The removal as it runs in the forked process: system calls only, with the listing buffers in
// one mapping made before the walk and the path in the report.
class RawRemoval {
public:
    explicit RawRemoval(char* listings) : _listings(listings) {}

    Report report;

    // Removes everything inside folderFd.
    bool removeContents(int folderFd, int depth) {
        char* listing = _listings + static_cast<std::size_t>(depth) * listingSize;
        // Entries are removed while the folder is read; reading again from the start until it is
        // empty leaves nothing behind whatever the file system returns meanwhile.
        for (bool removedAny = true; removedAny;) {
            removedAny = false;
            if (::lseek(folderFd, 0, SEEK_SET) != 0) {
                return fail(ListStep, errno);
            }
            for (;;) {
                const long got = ::syscall(SYS_getdents64, folderFd, listing, listingSize);
                if (got < 0) {
                    return fail(ListStep, errno);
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

    bool fail(int step, int error) {
        report.error = error;
        report.step = step;
        return false;
    }

private:
    static bool isDotOrDotDot(const char* name) {
        return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
    }

    bool removeEntry(int folderFd, const char* name, int depth) {
        const std::size_t saved = _length;
        if (!push(name)) {
            return fail(RemoveStep, ENAMETOOLONG);
        }
        // Unlinked first, the usual case; a folder (EISDIR, or EPERM for an immutable one) is
        // emptied and removed.
        if (::unlinkat(folderFd, name, 0) != 0 && errno != ENOENT) {
            const int error = errno;
            struct stat status {};
            if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(status.st_mode)) {
                return fail(RemoveStep, error);
            }
            if (!removeFolder(folderFd, name, depth + 1)) {
                return false;
            }
        }
        _length = saved;
        report.path[_length] = '\0';
        return true;
    }

    bool removeFolder(int parentFd, const char* name, int depth) {
        if (depth >= maxDepth) {
            return fail(OpenStep, ELOOP);
        }
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(parentFd, name, flags);
        struct stat status {};
        if (fd < 0 && errno == EACCES &&
            ::fstatat(parentFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
            ::fchmodat(parentFd, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
            fd = ::openat(parentFd, name, flags);
        }
        if (fd < 0) {
            return fail(OpenStep, errno);
        }
        // A read-only folder of the user's own is opened up, or nothing in it could go.
        if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() &&
            (status.st_mode & S_IRWXU) != S_IRWXU) {
            ::fchmod(fd, (status.st_mode & 07777) | S_IRWXU);
        }
        const bool emptied = removeContents(fd, depth);
        ::close(fd);
        if (!emptied) {
            return false;
        }
        if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
            return fail(RemoveStep, errno);
        }
        return true;
    }

    bool push(const char* name) {
        const std::size_t length = ::strlen(name);
        const std::size_t needed = _length + (_length > 0 ? 1 : 0) + length;
        if (needed >= sizeof report.path) {
            return false;
        }
        if (_length > 0) {
            report.path[_length++] = '/';
        }
        ::memcpy(report.path + _length, name, length + 1);
        _length += length;
        return true;
    }

    char* _listings;
    std::size_t _length = 0;
};

void writeReport(int fd, const Report& report) {
    const char* bytes = reinterpret_cast<const char*>(&report);
    for (std::size_t written = 0; written < sizeof report;) {
        const ssize_t n = ::write(fd, bytes + written, sizeof report - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

// Makes the three descriptors 3, 4 and 5 and closes every other one but 0 to 2. Returns 0, or
// the error that stopped it before anything was closed; fds then still names the three given
// open files (the given descriptors or copies of them), never whatever else was at 3 to 5.
int keepOnly(int (&fds)[3]) {
    const auto failure = [] { return errno != 0 ? errno : EBADF; };
    // Copied above 5 first: a given descriptor may itself be 3, 4 or 5, and would otherwise be
    // replaced before it is copied.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = ::fcntl(fds[i], F_DUPFD, 6);
        if (moved[i] < 0) {
            return failure();
        }
    }
    for (int i = 0; i < 3; ++i) {
        fds[i] = moved[i];
    }
    for (int i = 0; i < 3; ++i) {
        if (::dup2(moved[i], 3 + i) != 3 + i) {
            return failure();
        }
    }
    for (int i = 0; i < 3; ++i) {
        fds[i] = 3 + i;
    }
    if (::syscall(SYS_close_range, 6U, ~0U, 0U) != 0) {
        struct rlimit limit {};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                                ? limit.rlim_cur
                                : 65536;
        for (rlim_t fd = 6; fd < last; ++fd) {
            ::close(static_cast<int>(fd));
        }
    }
    return 0;
}

// The removing process: runs after the fork with system calls only, and never returns.
[[noreturn]] void removeAndExit(int parentFd, const char* name, int heldFd, int reportFd) {
    // Named for whoever lists the processes (and for the tests that wait for it).
    ::prctl(PR_SET_NAME, "qm-remove", 0, 0, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGHUP, &ignore, nullptr);
    int fds[3] = {parentFd, heldFd, reportFd};
    if (const int error = keepOnly(fds); error != 0) {
        // Removes nothing when the descriptors cannot be arranged. The caller reads this
        // failure, or an early end when even the report cannot be written.
        Report report;
        report.error = error;
        report.step = StartStep;
        writeReport(fds[2], report);
        ::_exit(0);
    }
    void* listings = ::mmap(nullptr, maxDepth * listingSize, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    RawRemoval removal(static_cast<char*>(listings));
    struct stat held {};
    struct stat named {};
    if (listings == MAP_FAILED) {
        removal.fail(RemoveStep, errno);
    } else if (::fstat(fds[1], &held) != 0) {
        removal.fail(RemoveStep, errno);
    } else if (removal.removeContents(fds[1], 0)) {
        // Only the folder that was held: the name may have been given to something else.
        if (::fstatat(fds[0], name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
            ::unlinkat(fds[0], name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
            removal.fail(RemoveStep, errno);
        }
    }
    writeReport(fds[2], removal.report);
    ::_exit(0);
}

}  // namespace

DetachedRemoval DetachedRemoval::start(int parentFd, const std::string& name, int heldFd,
                                       const std::string& shownPath) {
    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
        failWithErrno("Could not start removing", shownPath, errno);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(reportPipe[0]);
        ::close(reportPipe[1]);
        failWithErrno("Could not start removing", shownPath, error);
    }
    if (child == 0) {
        // A session of its own, then a grandchild that nobody has to reap.
        ::setsid();
        const pid_t remover = ::_Fork();
        if (remover == 0) {
            removeAndExit(parentFd, name.c_str(), heldFd, reportPipe[1]);
        }
        ::_exit(remover < 0 ? 1 : 0);
    }
    ::close(reportPipe[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    DetachedRemoval removal(reportPipe[0], shownPath);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        removal._outcome = std::string("Could not start removing ") + shownPath;
    }
    return removal;
}

DetachedRemoval::DetachedRemoval(int resultFd, std::string shownPath)
    : _resultFd(resultFd), _shownPath(std::move(shownPath)) {}

DetachedRemoval::DetachedRemoval(DetachedRemoval&& other) noexcept
    : _resultFd(std::exchange(other._resultFd, -1)),
      _shownPath(std::move(other._shownPath)),
      _outcome(std::move(other._outcome)) {}

DetachedRemoval::~DetachedRemoval() {
    if (_resultFd >= 0) {
        ::close(_resultFd);
    }
}

std::optional<std::string> DetachedRemoval::outcome(std::chrono::milliseconds wait) {
    if (_outcome || _resultFd < 0) {
        return _outcome;
    }
    pollfd ready{_resultFd, POLLIN, 0};
    int polled = 0;
    while ((polled = ::poll(&ready, 1, static_cast<int>(wait.count()))) < 0 && errno == EINTR) {
    }
    if (polled <= 0) {
        return std::nullopt;
    }
    Report report;
    char* bytes = reinterpret_cast<char*>(&report);
    std::size_t got = 0;
    while (got < sizeof report) {
        const ssize_t n = ::read(_resultFd, bytes + got, sizeof report - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(_resultFd);
    _resultFd = -1;
    if (got != sizeof report) {
        _outcome = std::string("Could not remove ") + _shownPath + ": the removal ended early";
    } else if (report.error == 0) {
        _outcome = std::string();
    } else {
        report.path[sizeof report.path - 1] = '\0';
        const std::string path =
            report.path[0] == '\0' ? _shownPath : _shownPath + "/" + report.path;
        _outcome =
            std::string(stepText(report.step)) + " " + path + ": " + std::strerror(report.error);
    }
    return _outcome;
}

}  // namespace qm::transaction
