/*
 * Finds the path of the running program through the /proc/self/exe link, giving an empty string on
 * failure.
 */
#include "base/own_executable.h"

#include <unistd.h>

#include <climits>

namespace qm {

std::string ownExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace qm
