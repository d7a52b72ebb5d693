// The ways the copy bench copies a tree: read, hash and write each file through one buffer of a
// given size, as the installer's one pass does, or copy_file_range for the bytes plus SHA-256 over
// an mmap of the source; either way on a pool of worker threads fed by one walking thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "staged_tree.h"

namespace qm::bench {

enum class CopyKind { readHashWrite, copyRangeMmap };

struct CopyMethod {
    std::string name;  // the figure's name without the _ms
    CopyKind kind = CopyKind::readHashWrite;
    std::size_t readBytes = 0;  // for readHashWrite
    int workers = 0;
};

// The lower-case hex SHA-256 of every file of tree below the folder of topFd, in tree.files'
// order, read through a 1 MiB buffer; reading them also brings them into the page cache.
std::vector<std::string> hashTree(int topFd, const StagedTree& tree);

// The share (0 to 1) of the bytes of tree's files below topFd that are in the page cache.
double residentShare(int topFd, const StagedTree& tree);

// Copies tree from the folder of sourceTopFd into a new folder destinationName below
// destinationParentFd with method, checking every file's SHA-256 against expected. Each copy gets
// the source's mode and times and has its write-back started once complete, as the installer's
// staged files do; nothing waits for the disk. Throws FlushBenchError naming the file and reason.
void copyTree(int sourceTopFd, int destinationParentFd, const std::string& destinationName,
              const StagedTree& tree, const std::vector<std::string>& expected,
              const CopyMethod& method);

}  // namespace qm::bench
