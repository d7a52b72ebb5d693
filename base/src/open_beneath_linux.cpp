#include "base/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/unique_fd.h"

namespace qm {

namespace {

// A path that names its way up, even when it comes back down.
bool climbs(const std::string& path) {
    return path == ".." || path.starts_with("../") || path.ends_with("/..") ||
           path.find("/../") != std::string::npos;
}

}  // namespace

namespace detail {

int openBeneathWithOpenat2(int rootFd, const std::string& path, int flags, mode_t mode) {
    // RESOLVE_BENEATH by itself accepts a/../b, which ends up inside the folder; the walk refuses
    // any such component, so this does too.
    if (climbs(path)) {
        errno = EXDEV;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EAGAIN);  // a rename elsewhere raced the lookup; try again
    return static_cast<int>(fd);
}

int openBeneathByWalking(int rootFd, const std::string& path, int flags, mode_t mode) {
    if (path.empty() || path.front() == '/') {
        errno = EXDEV;
        return -1;
    }
    UniqueFd entered;  // the folder the walk is in, once it is below rootFd
    std::size_t start = 0;
    for (;;) {
        const int folder = entered.valid() ? entered.get() : rootFd;
        const std::size_t slash = path.find('/', start);
        const std::string name = path.substr(start, slash - start);
        if (name == "..") {
            errno = EXDEV;
            return -1;
        }
        if (name.empty()) {
            errno = EINVAL;
            return -1;
        }
        if (slash == std::string::npos) {
            return ::openat(folder, name.c_str(), flags | O_NOFOLLOW, mode);
        }
        entered =
            UniqueFd(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!entered.valid()) {
            return -1;
        }
        start = slash + 1;
    }
}

}  // namespace detail

int openBeneath(int rootFd, const std::string& path, int flags, mode_t mode) {
    // Once a kernel said it has no openat2, the walk is used without asking again.
    static std::atomic<bool> openat2Missing{false};
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        const int fd = detail::openBeneathWithOpenat2(rootFd, path, flags, mode);
        if (fd >= 0 || errno != ENOSYS) {
            return fd;
        }
        openat2Missing.store(true, std::memory_order_relaxed);
    }
    return detail::openBeneathByWalking(rootFd, path, flags, mode);
}

}  // namespace qm
