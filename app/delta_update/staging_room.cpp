/*
 * Asks for the room before an assembly writes and turns a shortfall into an AssemblyDiskError.
 */
#include "delta_update/staging_room.h"

#include <QFileInfo>
#include <optional>

#include "delta_update/assembly_folder.h"
#include "download/download_staging.h"

namespace qm::delta {

void requireRoomForAssembly(const QString& stagingFolder, qint64 bytes,
                            const temp_folder::RoomQuery& roomQuery) {
    // absolutePath() drops the last component, so /Applications/new asks about /Applications and
    // stagingFolder need not exist.
    const QString applications = QFileInfo(stagingFolder).absolutePath();
    if (const std::optional<QString> shortfall =
            roomShortfall(applications, bytes, QStringLiteral("the application"), roomQuery)) {
        throw AssemblyDiskError(*shortfall);
    }
}

}  // namespace qm::delta
