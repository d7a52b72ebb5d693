/*
 * Reaches folders of a copy by walking down from an open root descriptor, and creates small files
 * relative to such a folder's descriptor. Both functions report failure through an invalid
 * descriptor instead of throwing.
 */
#include "copied_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

namespace qm::codesign {

UniqueFd openCopiedFolder(int rootFd, const std::string& path) {
    std::vector<UniqueFd> parents;
    int parent = rootFd;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // For "a/b" the first pass takes "a" and the second "b"; there slash is npos, and npos -
        // start still reaches past the end of the path.
        const std::string name = path.substr(start, slash - start);
        UniqueFd folder(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid() || slash == std::string::npos) {
            return folder;
        }
        // Keeps the folder open while the next openat works from it, as parent only borrows the
        // number.
        parents.push_back(std::move(folder));
        parent = parents.back().get();
        start = slash + 1;
    }
}

UniqueFd writeNewFile(int folderFd, const char* name, const QByteArray& text, mode_t mode) {
    UniqueFd file(
        ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) {
        return file;
    }
    for (qsizetype written = 0; written < text.size();) {
        const ssize_t n = ::write(file.get(), text.constData() + written,
                                  static_cast<std::size_t>(text.size() - written));
        if (n < 0 && errno != EINTR) {
            return UniqueFd();
        }
        // An interrupted write counts as zero bytes and is tried again; a short one continues
        // where it stopped.
        written += n < 0 ? 0 : n;
    }
    // Given explicitly: the creation's mode went through the umask.
    if (::fchmod(file.get(), mode) != 0) {
        return UniqueFd();
    }
    return file;
}

}  // namespace qm::codesign
