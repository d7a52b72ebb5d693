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
#include "removal_walk.h"

namespace qm::transaction {

namespace {

// What the removing process tells the caller at its end.
struct Report {
    // false: the descriptors could not be arranged, and nothing was touched.
    bool started = true;
    RemovalFailure failure;    // error 0: everything removed
    char path[PATH_MAX] = {};  // below the removed entry; empty for the entry itself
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
    Report report;
    if (const int error = keepOnly(fds); error != 0) {
        // Removes nothing when the descriptors cannot be arranged. The caller reads this
        // failure, or an early end when even the report cannot be written.
        report.started = false;
        report.failure.error = error;
        writeReport(fds[2], report);
        ::_exit(0);
    }
    void* listings = ::mmap(nullptr, removalListingsSize, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    struct stat held {};
    struct stat named {};
    if (listings == MAP_FAILED || ::fstat(fds[1], &held) != 0) {
        report.failure = {RemovalStep::Remove, errno};
    } else if (removeFolderContents(fds[1],
                                    {static_cast<char*>(listings), report.path, sizeof report.path},
                                    report.failure)) {
        // Only the folder that was held: the name may have been given to something else.
        if (::fstatat(fds[0], name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
            ::unlinkat(fds[0], name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
            report.failure = {RemovalStep::Remove, errno};
        }
    }
    writeReport(fds[2], report);
    ::_exit(0);
}

}  // namespace

DetachedRemoval DetachedRemoval::start(int parentFd, const std::string& name, int heldFd,
                                       const std::string& shownPath) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        failWithErrno("Could not start removing", shownPath, errno);
    }
    UniqueFd reading(ends[0]);
    UniqueFd writing(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        failWithErrno("Could not start removing", shownPath, errno);
    }
    if (child == 0) {
        // A session of its own, then a grandchild that nobody has to reap.
        ::setsid();
        const pid_t remover = ::_Fork();
        if (remover == 0) {
            removeAndExit(parentFd, name.c_str(), heldFd, writing.get());
        }
        ::_exit(remover < 0 ? 1 : 0);
    }
    writing.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    DetachedRemoval removal(std::move(reading), shownPath);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        removal._outcome = std::string("Could not start removing ") + shownPath;
    }
    return removal;
}

DetachedRemoval::DetachedRemoval(UniqueFd result, std::string shownPath)
    : _result(std::move(result)), _shownPath(std::move(shownPath)) {}

DetachedRemoval::DetachedRemoval(DetachedRemoval&& other) noexcept = default;

DetachedRemoval::~DetachedRemoval() = default;

std::optional<std::string> DetachedRemoval::outcome(std::chrono::milliseconds wait) {
    if (_outcome || !_result.valid()) {
        return _outcome;
    }
    pollfd ready{_result.get(), POLLIN, 0};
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
        const ssize_t n = ::read(_result.get(), bytes + got, sizeof report - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    _result.reset();
    if (got != sizeof report) {
        _outcome = std::string("Could not remove ") + _shownPath + ": the removal ended early";
    } else if (report.failure.error == 0) {
        _outcome = std::string();
    } else {
        report.path[sizeof report.path - 1] = '\0';
        const std::string path =
            report.path[0] == '\0' ? _shownPath : _shownPath + "/" + report.path;
        const char* step =
            report.started ? removalStepText(report.failure.step) : "Could not start removing";
        _outcome = std::string(step) + " " + path + ": " + std::strerror(report.failure.error);
    }
    return _outcome;
}

}  // namespace qm::transaction
