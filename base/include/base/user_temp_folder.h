// The user's temporary folder on Linux, shared by the installer (the download folder) and the
// native library (the images' mount points), which each look it up the same way:
// $TMPDIR, else $XDG_RUNTIME_DIR (private to the user), else a folder of this user's own in
// the shared /tmp. A $TMPDIR or $XDG_RUNTIME_DIR that others may write is treated as /tmp is.
//
// In /tmp (or such a folder) the folder is "com.quillmere.qminstaller-<uid>", created with mode
// 0700 when missing. When that name is taken by anything but a directory of this user with mode
// 0700 (another user may have made it first), the folder is the first
// "com.quillmere.qminstaller-<uid>-XXXXXX" of this user with mode 0700, or a fresh one made by
// mkdtemp. So every lookup of a process, and of later runs, finds the same folder, and no other
// user can make the lookup fail. The sticky bit of /tmp keeps others from renaming or removing a
// folder of ours there.
#pragma once

#include <stdexcept>
#include <string>

namespace qm::temp_folder {

class TemporaryFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder; throws TemporaryFolderError when /tmp cannot hold a folder of ours.
std::string userTemporaryFolder();

}  // namespace qm::temp_folder
