/*
 * Finds the mount a folder lies on and reads the kernel's dirty-page counters. diskMountOf
 * resolves the folder to its real path, takes the file-system magic from statfs, then scans
 * /proc/mounts for the deepest mount point above that path and refuses memory file systems.
 * dirtyNow is independent of it and takes a fresh reading at each call.
 */
#include "disk_facts.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "staged_tree.h"

namespace qm::bench {

namespace {

// /proc/mounts writes space, tab, newline and backslash in paths as \ooo.
std::string unescapeMountField(const std::string& field) {
    std::string result;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '7') {
            // The three characters after the backslash are an octal code: in "/mnt/my\040disk",
            // 040 is 32, a space. The index then skips those digits.
            result += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            result += field[i];
        }
    }
    return result;
}

// Whether mountPoint is path or one of its parent folders.
bool holds(const std::string& mountPoint, const std::string& path) {
    // The root needs its own case: the test below would look for a second slash right after the
    // first.
    if (mountPoint == "/") {
        return true;
    }
    // The character after the prefix must end a path component, so "/data" holds "/data/x" but not
    // "/database".
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

MountFacts diskMountOf(const std::string& folder) {
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) {
        throw FlushBenchError("Could not resolve " + folder + ": " + std::strerror(errno));
    }
    // Symlinks and ".." are resolved by now, which lets holds compare plain text.
    const std::string path = resolved;
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) {
        throw FlushBenchError("Could not statfs " + path + ": " + std::strerror(errno));
    }
    MountFacts facts;
    facts.magic = static_cast<unsigned long>(info.f_type);
    std::ifstream mounts("/proc/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type, options;
        if (!(fields >> device >> mountPoint >> type >> options)) {
            continue;
        }
        mountPoint = unescapeMountField(mountPoint);
        // The longest mount point above the folder; of equal ones the last, which is on top.
        if (holds(mountPoint, path) && mountPoint.size() >= facts.mountPoint.size()) {
            // The whole struct is replaced, so the magic from statfs is carried over by hand.
            facts = {unescapeMountField(device), mountPoint, type, options, facts.magic};
        }
    }
    if (facts.mountPoint.empty()) {
        throw FlushBenchError("No mount of /proc/mounts holds " + path);
    }
    // Either source is enough to refuse the folder, statfs's magic or the type name in the mount
    // table.
    if (facts.magic == TMPFS_MAGIC || facts.magic == RAMFS_MAGIC || facts.type == "tmpfs" ||
        facts.type == "ramfs") {
        throw FlushBenchError(path + " is on " + facts.type +
                              ", in memory: its flush would measure nothing; use a disk's folder");
    }
    return facts;
}

DirtyFacts dirtyNow() {
    DirtyFacts facts;
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t kib = 0;
        // Lines without a number as second field are skipped; a counter whose line is not found
        // stays 0.
        if (!(fields >> key >> kib)) {
            continue;
        }
        if (key == "Dirty:") {
            facts.dirtyKiB = kib;
        } else if (key == "Writeback:") {
            facts.writebackKiB = kib;
        }
    }
    return facts;
}

}  // namespace qm::bench
