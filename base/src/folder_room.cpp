/*
 * Decides whether a folder can take a number of bytes and still keep a margin free.
 */
#include "base/folder_room.h"

#include <algorithm>

namespace qm::temp_folder {

namespace {

constexpr std::uint64_t leastMargin = std::uint64_t(16) << 20;

}  // namespace

std::uint64_t marginOf(const FolderRoom& room) {
    return room.inMemory ? std::max(leastMargin, room.size / 4) : leastMargin;
}

bool hasRoomFor(const FolderRoom& room, std::uint64_t needed) {
    const std::uint64_t margin = marginOf(room);
    // Testing the margin first keeps the unsigned subtraction from wrapping.
    return room.available >= margin && room.available - margin >= needed;
}

}  // namespace qm::temp_folder
