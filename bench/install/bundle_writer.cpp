/*
 * Turns a BundleLayout into folders, files and symlinks on disk. writeBundle refuses an existing
 * path, writes the files, then the links, and sets the folder modes last, once all folders exist.
 * Each file's bytes come from a ByteStream seeded by its relative path, so they depend neither on
 * the order of writing nor on where the bundle lies. A failure throws and leaves what was already
 * written in place, so a second attempt at the same path is refused.
 */
#include "bundle_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qm::bench {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t chunkSize = 1 << 20;

[[noreturn]] void fail(const std::string& what, const fs::path& path, const std::string& why) {
    throw BundleWriteError("Could not " + what + " " + path.string() + ": " + why);
}

// splitmix64: fast, good enough to make every byte of every file look random. A change to how
// contents are made must raise contentScheme in bundle_layout.cpp, so old bench data is replaced.
class ByteStream {
public:
    explicit ByteStream(std::uint64_t seed) : _state(seed) {}

    void fill(std::vector<unsigned char>& buffer) {
        // Fills whole 8-byte words only, so the buffer's size must be a multiple of 8, as
        // chunkSize is; up to 7 bytes at the end would otherwise keep their old values.
        for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
            const std::uint64_t word = next();
            std::memcpy(buffer.data() + i, &word, 8);
        }
    }

private:
    std::uint64_t next() {
        std::uint64_t z = (_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    std::uint64_t _state;
};

// FNV-1a of the relative path: the seed of a file's bytes, the same with every compiler.
std::uint64_t seedOf(const std::string& path) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : path) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

void makeFolders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        fail("create the folder", folder, error.message());
    }
}

void writeFile(const fs::path& path, const BundleFile& entry, std::vector<unsigned char>& buffer) {
    const mode_t mode = entry.executable ? 0755 : 0644;
    // O_EXCL makes a path listed twice in the layout an error instead of overwriting the first
    // file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        fail("create the file", path, std::strerror(errno));
    }
    ByteStream bytes(seedOf(entry.path));
    std::uint64_t left = entry.size;
    while (left > 0) {
        // A file of 2.5 MiB is written as pieces of 1, 1 and 0.5 MiB; the last one takes just the
        // front of a full buffer.
        const std::size_t piece = left < chunkSize ? static_cast<std::size_t>(left) : chunkSize;
        bytes.fill(buffer);
        if (::write(fd, buffer.data(), piece) != static_cast<ssize_t>(piece)) {
            // Kept before close, which may change errno.
            const std::string reason = std::strerror(errno);
            ::close(fd);
            fail("write", path, reason);
        }
        left -= piece;
    }
    // The umask may have taken bits away at creation.
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) {
        fail("finish", path, std::strerror(errno));
    }
}

// Every folder below the bundle gets 0755, whatever the umask made of it.
void setFolderModes(const fs::path& bundle) {
    std::vector<fs::path> folders{bundle};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(bundle)) {
        // is_directory follows symlinks, so without the second test a link such as
        // Versions/Current would be listed as well as the folder it points to.
        if (entry.is_directory() && !entry.is_symlink()) {
            folders.push_back(entry.path());
        }
    }
    for (const fs::path& folder : folders) {
        if (::chmod(folder.c_str(), 0755) != 0) {
            fail("set the mode of", folder, std::strerror(errno));
        }
    }
}

}  // namespace

void writeBundle(const BundleLayout& layout, const std::string& bundleDir) {
    const fs::path bundle(bundleDir);
    // symlink_status does not follow a link, so a dangling symlink at this path counts as
    // something there too.
    if (fs::exists(fs::symlink_status(bundle))) {
        fail("write a new bundle at", bundle, "something is already there");
    }
    makeFolders(bundle);
    std::vector<unsigned char> buffer(chunkSize);
    for (const BundleFile& file : layout.files) {
        const fs::path path = bundle / file.path;
        makeFolders(path.parent_path());
        writeFile(path, file, buffer);
    }
    for (const BundleLink& link : layout.links) {
        const fs::path path = bundle / link.path;
        makeFolders(path.parent_path());
        if (::symlink(link.target.c_str(), path.c_str()) != 0) {
            fail("create the symlink", path, std::strerror(errno));
        }
    }
    setFolderModes(bundle);
}

}  // namespace qm::bench
