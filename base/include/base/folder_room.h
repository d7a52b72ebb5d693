// How much a folder's file system can still take, and whether that is enough for a file of a
// given size. A memory file system (tmpfs, ramfs) takes its room from the machine's memory, so it
// counts as no larger than the memory available, and keeps a larger share free: the user's
// runtime folder, for one, holds other programs' sockets and small files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qm::temp_folder {

struct FolderRoom {
    std::uint64_t available = 0;  // bytes an unprivileged writer may still add
    std::uint64_t size = 0;       // the file system's whole size
    bool inMemory = false;        // tmpfs or ramfs: its files live in the memory
};

// The room of the file system holding folder; nothing when it cannot be asked (a missing folder).
std::optional<FolderRoom> roomOf(const std::string& folder);

// The room query, a parameter wherever a folder is chosen by room, so that the choice can be
// tried on any machine.
using RoomQuery = std::function<std::optional<FolderRoom>(const std::string& folder)>;

// What must stay free beside a file: 16 MiB on a disk, and on a memory file system also a
// quarter of its size.
std::uint64_t marginOf(const FolderRoom& room);

// Whether needed bytes fit with the margin.
bool hasRoomFor(const FolderRoom& room, std::uint64_t needed);

}  // namespace qm::temp_folder
