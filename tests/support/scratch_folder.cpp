/*
 * Creates a uniquely named folder on construction and deletes its whole tree on destruction; a
 * folder that cannot be made ready is reported by an exception.
 */
#include "scratch_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace qm::test {
namespace {

// Creates <parent>/<stem>-XXXXXX; throws naming the parent and the reason.
std::string makeUniqueFolder(const std::string& parent, const std::string& stem) {
    std::string pattern = parent + "/" + stem + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern itself becomes the path of the new
    // folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("could not create a scratch folder in " + parent + ": " +
                                 std::strerror(errno));
    }
    return pattern;
}

}  // namespace

ScratchFolder::ScratchFolder() : _path(makeUniqueFolder("/tmp", "qm-test")) {
    // mkdtemp creates the folder with mode 0700, which would shut other users out.
    if (::chmod(_path.c_str(), 0755) != 0) {
        // Saved first, because the removal may change errno. The removal is needed here since a
        // constructor that throws never gets its destructor run.
        const int error = errno;
        std::filesystem::remove(_path);
        throw std::runtime_error("could not open the scratch folder " + _path +
                                 " to other users: " + std::strerror(error));
    }
}

ScratchFolder::ScratchFolder(const std::string& parent, const std::string& stem)
    : _path(makeUniqueFolder(parent, stem)) {}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;  // a destructor must not throw; a leftover in /tmp is harmless
    std::filesystem::remove_all(_path, ignored);
}

}  // namespace qm::test
