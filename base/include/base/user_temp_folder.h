// The user's temporary folders on Linux, shared by the installer (the download folder) and the
// native library (the images' mount points), which each look them up the same way. The
// candidates, in order: $TMPDIR, $XDG_RUNTIME_DIR (private to the user), a folder of this user's
// own in the shared /tmp, the same in /var/tmp (kept on the disk for large temporary files), and
// one in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache). A $TMPDIR or $XDG_RUNTIME_DIR
// that others may write is treated as /tmp is.
//
// A folder for a file of known size is chosen by room before anything is written. A set $TMPDIR
// is the user's choice and the only one. Otherwise it is the first candidate with room
// (folder_room.h: a memory file system such as the runtime folder keeps a larger margin), and a
// mount point takes a memory file system with room first, since a real mount writes nothing to
// the disk. Without a size, the folder is the first candidate: $TMPDIR, $XDG_RUNTIME_DIR or the
// one in /tmp.
//
// In /tmp (or such a folder) the folder is "com.quillmere.qminstaller-<uid>", created with mode
// 0700 when missing. When that name is taken by anything but a directory of this user with mode
// 0700 (another user may have made it first), the folder is the first
// "com.quillmere.qminstaller-<uid>-XXXXXX" of this user with mode 0700, or a fresh one made by
// mkdtemp. So every lookup of a process, and of later runs, finds the same folder, and no other
// user can make the lookup fail. The sticky bit of /tmp keeps others from renaming or removing a
// folder of ours there.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/folder_room.h"

namespace qm::temp_folder {

class TemporaryFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No candidate has room for the file; the text says how much is needed and where.
class NoRoomError : public TemporaryFolderError {
public:
    using TemporaryFolderError::TemporaryFolderError;
};

enum class TemporaryUse {
    Download,    // the downloaded image
    MountPoint,  // an attached image's files: memory preferred
};

// The folder; throws TemporaryFolderError when /tmp cannot hold a folder of ours.
std::string userTemporaryFolder();

// The folder for needed bytes of the given use, made when missing; throws NoRoomError when no
// candidate has room, TemporaryFolderError when none can hold a folder of ours.
std::string userTemporaryFolderFor(std::uint64_t needed, TemporaryUse use,
                                   const RoomQuery& room = roomOf);

// The folder of every candidate userTemporaryFolderFor may choose that exists now; nothing is
// made. Where an interrupted run may have left something behind.
std::vector<std::string> existingUserTemporaryFolders();

}  // namespace qm::temp_folder
