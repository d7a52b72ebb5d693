/*
 * Gives Qt callers the temporary folder as a QString, and turns a TemporaryFolderError into a
 * FileSystemError with the same text.
 */
#include "utils/user_temp_dir.h"

#include <QFile>

#include "temp_folder/user_temp_folder.h"
#include "utils/errors.h"

namespace qm {

QString userTemporaryDirectory() {
    try {
        return QFile::decodeName(temp_folder::userTemporaryFolder().c_str());
    } catch (const temp_folder::TemporaryFolderError& error) {
        throw FileSystemError(QString::fromLocal8Bit(error.what()));
    }
}

}  // namespace qm
