// Where the disk image is written: the private temporary download folder and the save path.
//
// Contract
// - getTempDownloadPath(): the user's temporary folder + "/com.quillmere.qminstaller". The
//   temporary folder is the one the last getSavePath chose by room for the image, else
//   temp_folder::userTemporaryFolder() (base/user_temp_folder.h), whose failure is a
//   FileSystemError. Every call makes sure the folder exists: when missing, only that last
//   folder is created, with mode 0700. An existing one is used only when it is a real directory
//   (not a symlink) owned by this user with no group or other write bit; anything else fails with a
//   FileSystemError, since another user could otherwise swap the image between download and
//   installation.
// - getSavePath(url, imageSize): with the image's size known (the signed size), first chooses the
//   temporary folder with room for it (base/user_temp_folder.h), and fails with a FileSystemError
//   that says how much is needed and where when none has. Then the download folder, "/", and the
//   raw last "/"-piece of the URL text (query and
//   fragment kept, nothing decoded). A piece that is empty, "." or ".." fails with an Error. Adds
//   the breadcrumb "Save path determined: " + path.
#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "base/folder_room.h"

namespace qm {

QCoro::Task<QString> getTempDownloadPath();

// Throws a FileSystemError that says how much is needed and where when the folder of savePath
// has no room for size bytes (with the margin folder_room.h keeps): the check of a download whose
// size only its answer's head gives.
void requireRoomFor(const QString& savePath, qint64 size);

// What is wrong when what (as in "the download") of size bytes has no room in folder, asked of
// roomQuery; nothing when it fits or the room cannot be asked.
std::optional<QString> roomShortfall(const QString& folder, qint64 size, const QString& what,
                                     const temp_folder::RoomQuery& roomQuery = temp_folder::roomOf);

QCoro::Task<QString> getSavePath(QString url, std::optional<qint64> imageSize = std::nullopt);

}  // namespace qm
