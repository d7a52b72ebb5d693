// Whether the files an assembly is about to write fit beside the staging folder, asked before the
// first byte is fetched: a stream that cannot end in the application is not started.
#pragma once

#include <QString>
#include <QtGlobal>

#include "base/folder_room.h"

namespace qm::delta {

// Throws AssemblyDiskError, whose text says how much is needed and how much there is, when
// bytes do not fit with the file system's margin in the folder holding stagingFolder. A file
// system that cannot be asked is taken to have room: the writes then tell.
void requireRoomForAssembly(const QString& stagingFolder, qint64 bytes,
                            const temp_folder::RoomQuery& roomQuery);

}  // namespace qm::delta
