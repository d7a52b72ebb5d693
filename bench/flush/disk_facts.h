// What the flush bench reports about where it writes: the file system of its folder (which must
// be a disk's, not memory's) and how much dirty data the kernel holds.
#pragma once

#include <cstdint>
#include <string>

namespace qm::bench {

struct MountFacts {
    std::string device;
    std::string mountPoint;
    std::string type;         // from /proc/mounts
    std::string options;      // from /proc/mounts
    unsigned long magic = 0;  // statfs's f_type
};

// The mount that holds folder (the longest mount point of /proc/mounts above its real path) and
// statfs's file-system type. Throws FlushBenchError when folder is on tmpfs or ramfs, whose flush
// measures nothing, or when neither can be read.
MountFacts diskMountOf(const std::string& folder);

struct DirtyFacts {
    std::uint64_t dirtyKiB = 0;      // /proc/meminfo Dirty:
    std::uint64_t writebackKiB = 0;  // /proc/meminfo Writeback:
};

// The kernel's dirty and under-write-back page-cache bytes now, system-wide.
DirtyFacts dirtyNow();

}  // namespace qm::bench
