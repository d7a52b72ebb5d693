// The user's temporary directory on Linux: $TMPDIR, else $XDG_RUNTIME_DIR (private to the user),
// else /tmp. The download folder and the image's mount point both live there.
#pragma once

#include <QString>

namespace qm {

QString userTemporaryDirectory();

}  // namespace qm
