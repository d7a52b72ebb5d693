#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "base/folder_room.h"

namespace qm::temp_folder {

namespace {

constexpr long tmpfsMagic = 0x01021994;
constexpr long ramfsMagic = 0x858458f6;

// MemAvailable of /proc/meminfo: what can be used without swapping; nothing when unknown.
std::optional<std::uint64_t> memoryAvailable() {
    std::ifstream info("/proc/meminfo");
    std::string key;
    std::uint64_t kibibytes = 0;
    std::string unit;
    while (info >> key >> kibibytes >> unit) {
        if (key == "MemAvailable:") {
            return kibibytes * 1024;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<FolderRoom> roomOf(const std::string& folder) {
    struct statvfs space {};
    struct statfs kind {};
    if (::statvfs(folder.c_str(), &space) != 0 || ::statfs(folder.c_str(), &kind) != 0) {
        return std::nullopt;
    }
    FolderRoom room;
    room.available = std::uint64_t(space.f_bavail) * space.f_frsize;
    room.size = std::uint64_t(space.f_blocks) * space.f_frsize;
    room.inMemory = kind.f_type == tmpfsMagic || kind.f_type == ramfsMagic;
    if (room.inMemory) {
        // A tmpfs may be larger than the memory behind it; ramfs reports no size at all.
        if (const std::optional<std::uint64_t> memory = memoryAvailable()) {
            room.available = std::min(room.available, *memory);
            room.size = room.size == 0 ? *memory : room.size;
            if (kind.f_type == ramfsMagic) {
                room.available = *memory;
            }
        }
    }
    return room;
}

}  // namespace qm::temp_folder
