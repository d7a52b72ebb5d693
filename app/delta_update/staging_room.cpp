#include "delta_update/staging_room.h"

#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <optional>

#include "delta_update/assembly_folder.h"

namespace qm::delta {

void requireRoomForAssembly(const QString& stagingFolder, qint64 bytes,
                            const temp_folder::RoomQuery& roomQuery) {
    const QString applications = QFileInfo(stagingFolder).absolutePath();
    const std::optional<temp_folder::FolderRoom> room =
        roomQuery(QFile::encodeName(stagingFolder).toStdString());
    if (!room || temp_folder::hasRoomFor(*room, static_cast<std::uint64_t>(bytes))) {
        return;
    }
    throw AssemblyDiskError(
        QStringLiteral("There is not enough free space for the application (%1 bytes) in %2: it "
                       "has %3 bytes free and keeps %4 free")
            .arg(bytes)
            .arg(applications)
            .arg(room->available)
            .arg(temp_folder::marginOf(*room)));
}

}  // namespace qm::delta
