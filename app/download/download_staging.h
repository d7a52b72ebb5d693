// Where the disk image is written: the private temporary download folder and the save path.
//
// Contract
// - getTempDownloadPath(): userTemporaryDirectory() + "/com.quillmere.qminstaller". Every call
// makes sure
//   the folder exists: when missing, only that last folder is created, with mode 0700. An
//   existing one is used only when it is a real directory (not a symlink) owned by this user with
//   no group or other write bit; anything else fails with a FileSystemError, since another user
//   could otherwise swap the image between download and installation.
// - getSavePath(url): the folder, "/", and the raw last "/"-piece of the URL text (query and
//   fragment kept, nothing decoded). A piece that is empty, "." or ".." fails with an Error. Adds
//   the breadcrumb "Save path determined: " + path.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace qm {

QCoro::Task<QString> getTempDownloadPath();

QCoro::Task<QString> getSavePath(QString url);

}  // namespace qm
