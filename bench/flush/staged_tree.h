// The tree the flush bench stages: shaped like the installer's bundle (about 5,000 files, 300 MiB,
// about 200 folders, many small files and a few large ones, a few symlinks), written as the
// installer writes a staged file: write() in 256 KiB pieces, then the file's write-back started
// with sync_file_range(SYNC_FILE_RANGE_WRITE) right after its last piece.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::bench {

class FlushBenchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StagedFile {
    std::string path;  // relative to the tree's top folder
    std::uint64_t size = 0;
};

struct StagedLink {
    std::string path;    // relative to the tree's top folder
    std::string target;  // relative to the link's own folder
};

struct StagedTree {
    std::vector<std::string> folders;  // relative, parents before their children
    std::vector<StagedFile> files;
    std::vector<StagedLink> links;

    std::uint64_t totalBytes() const;
};

inline constexpr std::uint64_t stagedTreeBytes = 300ULL << 20;
inline constexpr std::size_t writePieceBytes = 256 << 10;

// The same tree on every run (fixed seed): 200 folders below the top one, 5,000 files whose sizes
// add up to exactly stagedTreeBytes.
StagedTree stagedTreeLayout();

// Pseudo-random bytes the writers copy their pieces from, so that nothing compresses.
class ContentPool {
public:
    ContentPool();
    // writePieceBytes bytes (or fewer at the end of a file) that differ from file to file.
    const unsigned char* piece(std::uint64_t fileIndex, std::uint64_t pieceIndex) const;

private:
    std::vector<unsigned char> _bytes;
};

// Creates topFolder (which must not exist) below the folder of parentFd and writes the tree into
// it. Throws FlushBenchError naming the path and the reason.
void writeStagedTree(int parentFd, const std::string& topFolder, const StagedTree& tree,
                     const ContentPool& content);

// Writes a file of `bytes` bytes in writePieceBytes pieces, with no sync of any kind: dirty data
// that is not the install's, as a downloaded image is.
void writeUnsyncedFile(int parentFd, const std::string& name, std::uint64_t bytes,
                       const ContentPool& content);

// Removes path and everything below it, without following symlinks; does nothing when there is
// nothing at path.
void removeEntry(const std::string& path);

}  // namespace qm::bench
