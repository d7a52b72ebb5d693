// The user's temporary directory on Linux, as temp_folder/user_temp_folder.h finds it: $TMPDIR,
// else $XDG_RUNTIME_DIR (private to the user), else a folder of this user's own in /tmp. The
// download folder and the image's mount point both live there.
#pragma once

#include <QString>

namespace qm {

// Throws FileSystemError when /tmp cannot hold a folder of this user's.
QString userTemporaryDirectory();

}  // namespace qm
