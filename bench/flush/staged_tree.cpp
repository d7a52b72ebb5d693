/*
 * Plans a reproducible tree in memory and then writes it to disk. The layout step touches no
 * files; it yields lists of folders, files with sizes, and links, which the writer creates in that
 * order below one top folder descriptor. File contents are slices of a single pseudo-random
 * buffer, chosen by file index and piece index, so nothing has to be generated during the writes.
 * The separate unsynced file goes through the same piece writer, and failures surface as
 * FlushBenchError.
 */
#include "staged_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "size_source.h"

namespace qm::bench {

namespace {

constexpr std::uint64_t KiB = 1ULL << 10;
constexpr std::uint64_t MiB = 1ULL << 20;

constexpr int groupCount = 10;
constexpr int setsPerGroup = 19;  // 10 groups + 190 sets: 200 folders below the top one
// With the three large files and the final data file this makes 5,000.
constexpr int smallFileCount = 4996;
constexpr std::size_t contentPoolBytes = 8 << 20;

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw FlushBenchError("Could not " + what + " " + path + ": " + std::strerror(error));
}

// Pads to two digits, so 7 gives "set07" for the stem "set"; a result over 31 characters would be
// cut off.
std::string numbered(const char* stem, int number) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%02d", stem, number);
    return text;
}

// Writes size bytes to fd in writePieceBytes pieces; returns false with errno set on failure.
bool writePieces(int fd, std::uint64_t fileIndex, std::uint64_t size, const ContentPool& content) {
    std::uint64_t left = size;
    for (std::uint64_t piece = 0; left > 0; ++piece) {
        // 600 KiB goes out as 256, 256 and 88 KiB; a size of 0 writes nothing and succeeds.
        const std::size_t length =
            left < writePieceBytes ? static_cast<std::size_t>(left) : writePieceBytes;
        const ssize_t written = ::write(fd, content.piece(fileIndex, piece), length);
        if (written != static_cast<ssize_t>(length)) {
            // A short write sets no errno, so one is supplied for the caller's message. The rest
            // of the piece is not retried.
            if (written >= 0) {
                errno = EIO;
            }
            return false;
        }
        left -= length;
    }
    return true;
}

}  // namespace

std::uint64_t StagedTree::totalBytes() const {
    std::uint64_t total = 0;
    for (const StagedFile& file : files) {
        total += file.size;
    }
    return total;
}

StagedTree stagedTreeLayout() {
    StagedTree tree;
    for (int group = 0; group < groupCount; ++group) {
        tree.folders.push_back(numbered("group", group));
        for (int set = 0; set < setsPerGroup; ++set) {
            tree.folders.push_back(numbered("group", group) + "/" + numbered("set", set));
        }
        // The target is resolved from the link's own folder, so group03/current leads to
        // group03/set00.
        tree.links.push_back({numbered("group", group) + "/current", "set00"});
    }
    // The large files, as a bundle's executable, frameworks and data files; the last one takes
    // what the small files leave of the total.
    tree.files.push_back({"group00/engine.bin", 88 * MiB});
    tree.files.push_back({"group01/application.bin", 56 * MiB});
    tree.files.push_back({"group02/framework.bin", 42 * MiB});
    SizeSource sizes;
    std::uint64_t smallBytes = 0;
    for (int i = 0; i < smallFileCount; ++i) {
        // Deals the files out over the 190 sets in turn, so a set gets 26 or 27. For i = 215, set
        // is 25, which gives group01/set06, and the name is asset01-215.dat. The running number
        // keeps names distinct.
        const int set = i % (groupCount * setsPerGroup);
        const std::string folder =
            numbered("group", set / setsPerGroup) + "/" + numbered("set", set % setsPerGroup);
        const std::uint64_t size = sizes.between(4 * KiB, 64 * KiB);
        tree.files.push_back({folder + "/" + numbered("asset", i / (groupCount * setsPerGroup)) +
                                  "-" + std::to_string(i) + ".dat",
                              size});
        smallBytes += size;
    }
    const std::uint64_t fixed = (88 + 56 + 42) * MiB;
    // The large files take 186 MiB, leaving 114 MiB for the rest, while 4,996 files of 64 KiB
    // would need about 312 MiB. Without this check the unsigned subtraction below could wrap round
    // to a huge size; equality is refused too, as the data file would be empty.
    if (fixed + smallBytes >= stagedTreeBytes) {
        throw FlushBenchError("the staged tree's small files leave nothing for the data file");
    }
    tree.files.push_back({"group03/resources.bin", stagedTreeBytes - fixed - smallBytes});
    return tree;
}

ContentPool::ContentPool() : _bytes(contentPoolBytes) {
    // splitmix64: every byte looks random, so no file system compresses the tree.
    std::uint64_t state = 0x51ed2705u;
    // The buffer's 8 MiB is a multiple of 8, so this fills it completely. The starting state is
    // constant, so each run gets the same bytes.
    for (std::size_t i = 0; i + 8 <= _bytes.size(); i += 8) {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        std::memcpy(_bytes.data() + i, &z, 8);
    }
}

// The pointer leads into the pool's own buffer, so it is valid only while the pool lives.
const unsigned char* ContentPool::piece(std::uint64_t fileIndex, std::uint64_t pieceIndex) const {
    // Start positions lie 64 bytes apart and leave room for a full piece: (8 MiB - 256 KiB) / 64 =
    // 126,976 slots, the last of which still ends inside the buffer.
    const std::uint64_t slots = (_bytes.size() - writePieceBytes) / 64;
    // File 1, piece 2 gives 7,919 + 209,458 = 217,377, which wraps to slot 90,401. As 7919 shares
    // no factor with the slot count, the first pieces of the 5,000 files all start at different
    // slots.
    const std::uint64_t slot = (fileIndex * 7919 + pieceIndex * 104729) % slots;
    return _bytes.data() + slot * 64;
}

void writeStagedTree(int parentFd, const std::string& topFolder, const StagedTree& tree,
                     const ContentPool& content) {
    if (::mkdirat(parentFd, topFolder.c_str(), 0755) != 0) {
        fail("create the folder", topFolder, errno);
    }
    const int topFd =
        ::openat(parentFd, topFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (topFd < 0) {
        fail("open the folder", topFolder, errno);
    }
    // fail() throws, so the catch block below closes topFd on the way out. What has been written
    // by then stays on disk.
    try {
        // mkdirat creates no missing parents, so this relies on the list naming a group before its
        // sets.
        for (const std::string& folder : tree.folders) {
            if (::mkdirat(topFd, folder.c_str(), 0755) != 0) {
                fail("create the folder", topFolder + "/" + folder, errno);
            }
        }
        for (std::size_t i = 0; i < tree.files.size(); ++i) {
            const StagedFile& file = tree.files[i];
            // O_EXCL makes a path that already exists an error instead of writing into the old
            // file.
            const int fd =
                ::openat(topFd, file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                fail("create the file", topFolder + "/" + file.path, errno);
            }
            if (!writePieces(fd, i, file.size, content)) {
                // close() may overwrite errno, so the write's error is saved for the message.
                const int error = errno;
                ::close(fd);
                fail("write", topFolder + "/" + file.path, error);
            }
            // As the installer does for each staged file once it is complete.
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            // Checked because some file systems report a failed write only on close.
            if (::close(fd) != 0) {
                fail("close", topFolder + "/" + file.path, errno);
            }
        }
        for (const StagedLink& link : tree.links) {
            // symlinkat takes the target text first and the new link's path last; it doesn't check
            // that the target exists.
            if (::symlinkat(link.target.c_str(), topFd, link.path.c_str()) != 0) {
                fail("create the symlink", topFolder + "/" + link.path, errno);
            }
        }
    } catch (...) {
        ::close(topFd);
        throw;
    }
    ::close(topFd);
}

void writeUnsyncedFile(int parentFd, const std::string& name, std::uint64_t bytes,
                       const ContentPool& content) {
    // As for the staged files, a leftover file of this name is an error, so it has to be removed
    // before another run.
    const int fd = ::openat(parentFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("create the file", name, errno);
    }
    // A file index no staged file has, so that its bytes differ from theirs.
    if (!writePieces(fd, 1'000'003, bytes, content)) {
        const int error = errno;
        ::close(fd);
        fail("write", name, error);
    }
    if (::close(fd) != 0) {
        fail("close", name, errno);
    }
}

void removeEntry(const std::string& path) {
    std::error_code error;
    // The overload with an error_code reports failures through it, so that they can be turned into
    // the bench's own exception type.
    std::filesystem::remove_all(path, error);
    if (error) {
        throw FlushBenchError("Could not remove " + path + ": " + error.message());
    }
}

}  // namespace qm::bench
