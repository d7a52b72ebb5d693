/*
 * Resolves the helper's path to its real location, then walks from the file up to "/", testing
 * owner and write permissions at each step. The first entry that fails ends the walk with a
 * NativeFailure naming it; getting past "/" is the normal return.
 */
#include "protected_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "native_failure.h"

namespace qm::native {

namespace {

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

void requireProtectedHelper(const std::string& helper) {
    const std::string context = "the installation helper " + helper + " is not started as root";
    char resolved[PATH_MAX];
    if (::realpath(helper.c_str(), resolved) == nullptr) {
        throw NativeFailure(context + ": its path cannot be resolved: " + errnoText(errno));
    }
    std::string path = resolved;
    for (;;) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            throw NativeFailure(context + ": " + path + " cannot be read: " + errnoText(errno));
        }
        if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
            throw NativeFailure(context + ": " + path + " belongs to user id " +
                                std::to_string(status.st_uid));
        }
        // The sticky bit counts on folders only; a file that others may write fails even with it
        // set.
        const bool shared = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !shared) {
            throw NativeFailure(context + ": " + path +
                                " may be written by others than its owner (mode " +
                                octal(status.st_mode) + ")");
        }
        if (path == "/") {
            return;
        }
        const std::size_t slash = path.rfind('/');
        // For "/usr" the last slash is at 0 and substr would give an empty path, so "/" is set by
        // hand; "/usr/bin" simply becomes "/usr".
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

}  // namespace qm::native
