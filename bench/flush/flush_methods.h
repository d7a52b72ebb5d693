// The ways of making a staged tree durable that the flush bench compares.
#pragma once

#include <cstddef>

namespace qm::bench {

// syncfs(topFd): waits for everything dirty on the tree's file system, the tree's or not.
void flushWholeFileSystem(int topFd);

// What the per-file flush does to each regular file of the tree.
enum class FileStep {
    // fdatasync: the file's data and what is needed to read it back, drive cache included.
    dataSync,
    // sync_file_range(WAIT_BEFORE | WRITE | WAIT_AFTER): waits for the data's write-back only;
    // neither the drive's cache nor the file's metadata is flushed, so this is not durable.
    waitForWriteBack,
};

struct TreeFlushTimes {
    double filesMs = 0;    // the walk and the step on every file
    double foldersMs = 0;  // fsync of every folder, deepest first, the top folder last
    std::size_t files = 0;
    std::size_t folders = 0;  // the top folder included
};

// Walks the tree below topFd with a pool of `threads` threads, without following any symlink:
// each thread lists folders and opens each regular file (O_RDONLY | O_NOFOLLOW | O_CLOEXEC) to
// apply step to it. Once every file is done, the pool fsyncs the folders one depth at a time,
// deepest first, then the top folder, so that every entry is on the disk. Throws FlushBenchError
// when a call fails.
TreeFlushTimes flushEachFile(int topFd, int threads, FileStep step);

}  // namespace qm::bench
