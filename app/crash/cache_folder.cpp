/*
 * Opens a folder by an absolute path and returns its descriptor, or -1 with a reason.
 * openCacheFolder hands the path to walkTo, which keeps the names still to visit in a queue and
 * the folders already opened in a Walk. Each name is looked at without following links, created if
 * missing, then opened relative to the folder before it and checked on the open descriptor. A
 * symlink puts its target's names back into the queue, so they pass through the same loop. A
 * Refused thrown at any step ends the walk, and the last folder gets its own stricter check before
 * its descriptor is released.
 */
#include "crash/cache_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace qm::crash {
namespace {

constexpr int maxSymlinks = 40;
// A folder that turns into something else between its look and its opening is looked at again,
// a few times.
constexpr int maxRetries = 8;

// Carries the reason out of any depth of the walk; openCacheFolder catches it, so it does not
// reach the caller as an exception.
class Refused {
public:
    explicit Refused(std::string why) : _why(std::move(why)) {}
    const std::string& why() const { return _why; }

private:
    std::string _why;
};

// Reads errno, so call it before anything else that could change errno.
std::string systemError() {
    return std::strerror(errno);
}

// Masks off the file type, leaving at most four octal digits, which fit the buffer: a folder's
// 040775 becomes "0775" and 041777 becomes "1777".
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool trustedOwner(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

// The folders opened so far, "/" first; each was checked before the next was opened in it.
class Walk {
public:
    Walk() {
        UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root.valid()) {
            throw Refused("/ cannot be opened (" + systemError() + ")");
        }
        // The root entry has an empty name; path() skips it by starting at index 1.
        _folders.emplace_back(std::move(root), "");
    }

    int current() const { return _folders.back().first.get(); }
    bool atRoot() const { return _folders.size() == 1; }
    std::string path() const {
        std::string text;
        for (size_t i = 1; i < _folders.size(); ++i) {
            text += "/" + _folders[i].second;
        }
        return text.empty() ? "/" : text;
    }
    // At the root path() would give "/", and joining to that would produce "//name", hence the
    // empty prefix there.
    std::string pathOf(const std::string& name) const {
        return (_folders.size() == 1 ? "" : path()) + "/" + name;
    }

    void backToRoot() {
        while (_folders.size() > 1) {
            up();
        }
    }
    void up() {
        // The root is never popped, so ".." at "/" stays at "/" and current() has a folder to
        // return.
        if (_folders.size() > 1) {
            _folders.pop_back();
        }
    }
    void enter(UniqueFd folder, const std::string& name) {
        _folders.emplace_back(std::move(folder), name);
    }

    // Gives the last folder's descriptor to the caller.
    int release() {
        // After this the walk no longer owns the descriptor, and current() would mean the parent,
        // so release is the last use of a Walk.
        const int fd = _folders.back().first.release();
        _folders.pop_back();
        return fd;
    }

    static void checkOnTheWay(int fd, const std::string& path) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            throw Refused(path + " cannot be examined (" + systemError() + ")");
        }
        if (!trustedOwner(info.st_uid)) {
            throw Refused(path + " belongs to another user (uid " + std::to_string(info.st_uid) +
                          ")");
        }
        // Mode 1777 passes because of the sticky bit, while 0777 and 0775 are refused.
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
            throw Refused(path + " may be changed by others (mode " + octal(info.st_mode) + ")");
        }
    }

private:
    std::vector<std::pair<UniqueFd, std::string>> _folders;
};

std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> parts;
    size_t from = 0;
    // Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing.
    while (from <= path.size()) {
        const size_t slash = path.find('/', from);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > from) {
            parts.push_back(path.substr(from, end - from));
        }
        from = end + 1;
    }
    return parts;
}

// Puts the symlink's target in front of what is left to walk.
void followSymlink(Walk& walk, const std::string& name, const struct stat& link,
                   std::deque<std::string>& left, int& followed) {
    if (!trustedOwner(link.st_uid)) {
        throw Refused(walk.pathOf(name) + " is a symlink of another user (uid " +
                      std::to_string(link.st_uid) + ")");
    }
    // The count runs over the whole walk, not per link, so a loop of links ends at the 41st.
    if (++followed > maxSymlinks) {
        throw Refused(walk.pathOf(name) + " leads through too many symlinks");
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(walk.current(), name.c_str(), target, sizeof target);
    // readlinkat adds no terminating null and cuts a long target silently, so a completely filled
    // buffer counts as unreadable. Refusing length 0 also keeps text.front() valid below.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
        throw Refused(walk.pathOf(name) + " cannot be read as a symlink");
    }
    const std::string text(target, static_cast<size_t>(length));
    // A relative target continues from the folder that holds the link, which is still the current
    // one.
    if (text.front() == '/') {
        walk.backToRoot();
    }
    std::deque<std::string> parts = componentsOf(text);
    // With "c" left to walk and a target of "../b", the queue becomes "..", "b", "c".
    left.insert(left.begin(), parts.begin(), parts.end());
}

// Opens name in the current folder, creating it when missing; false when it must be looked
// at again (it changed between the look and the opening).
bool enterFolder(Walk& walk, const std::string& name, bool last) {
    UniqueFd folder(::openat(walk.current(), name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!folder.valid()) {
        if (errno == ELOOP || errno == ENOENT) {
            return false;
        }
        throw Refused(walk.pathOf(name) + (errno == ENOTDIR
                                               ? " is not a folder"
                                               : " cannot be opened (" + systemError() + ")"));
    }
    // Taken before enter(), since afterwards pathOf(name) would append the name to itself.
    const std::string path = walk.pathOf(name);
    walk.enter(std::move(folder), name);
    // The last folder is left to checkCacheFolder, which repairs loose modes: the user's own 0775
    // folder is refused on the way but set to 0700 at the end.
    if (!last) {
        Walk::checkOnTheWay(walk.current(), path);
    }
    return true;
}

void checkCacheFolder(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw Refused(path + " cannot be examined (" + systemError() + ")");
    }
    if (info.st_uid != ::geteuid()) {
        throw Refused("it belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    }
    // The mode bits alone do not tell whether writing works, for example on a read-only file
    // system, so the kernel is asked too, with the effective ids.
    if ((info.st_mode & S_IRWXU) != S_IRWXU ||
        ::faccessat(fd, ".", R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
        throw Refused("it is not writable");
    }
    // The mask includes the setuid, setgid and sticky bits, so 02700 is also reset. Changing the
    // mode through the descriptor affects the very folder that was examined.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        throw Refused("its mode cannot be made 0700 (" + systemError() + ")");
    }
}

int walkTo(const std::string& path) {
    Walk walk;
    Walk::checkOnTheWay(walk.current(), "/");
    std::deque<std::string> left = componentsOf(path);
    int followed = 0;
    int retries = 0;
    // A name stays at the front of the queue until its folder is open, so a plain continue looks
    // at it again.
    while (!left.empty()) {
        const std::string name = left.front();
        if (name == ".") {
            left.pop_front();
            continue;
        }
        if (name == "..") {
            walk.up();  // back to a folder already checked
            left.pop_front();
            continue;
        }
        const bool last = left.size() == 1;
        struct stat info {};
        if (::fstatat(walk.current(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                throw Refused(walk.pathOf(name) + " cannot be examined (" + systemError() + ")");
            }
            // EEXIST means that something appeared under this name since the look; it is accepted
            // here because enterFolder opens and checks whatever is there now.
            if (::mkdirat(walk.current(), name.c_str(), 0700) != 0 && errno != EEXIST) {
                throw Refused(walk.pathOf(name) + " cannot be created (" + systemError() + ")");
            }
        } else if (S_ISLNK(info.st_mode)) {
            if (last) {
                throw Refused("it is a symlink");
            }
            // The link's own name must go first, because its target takes its place at the front
            // of the queue.
            left.pop_front();
            followSymlink(walk, name, info, left, followed);
            continue;
        } else if (!S_ISDIR(info.st_mode)) {
            throw Refused(walk.pathOf(name) + " is not a folder");
        }
        if (!enterFolder(walk, name, last)) {
            // Retries are counted over the whole walk; the ninth failed opening gives up, so a
            // path that keeps changing cannot hold the loop forever.
            if (++retries > maxRetries) {
                throw Refused(walk.pathOf(name) + " keeps changing");
            }
            continue;
        }
        left.pop_front();
    }
    // Reached for "/" itself and for paths that lead back to it, such as "/tmp/..".
    if (walk.atRoot()) {
        throw Refused("it is the root folder");
    }
    checkCacheFolder(walk.current(), walk.path());
    return walk.release();
}

}  // namespace

// On success why is left untouched; it may be null when the caller does not need the reason.
int openCacheFolder(const std::string& path, std::string* why) {
    try {
        if (path.empty() || path.front() != '/') {
            throw Refused("it is not an absolute path");
        }
        return walkTo(path);
    } catch (const Refused& refused) {
        if (why != nullptr) {
            *why = refused.why();
        }
        return -1;
    }
}

}  // namespace qm::crash
