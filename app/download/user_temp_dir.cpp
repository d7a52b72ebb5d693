/*
 * Turns the temporary folder lookup's native path into a QString, and its TemporaryFolderError
 * into a FileSystemError with the same text.
 */
#include "download/user_temp_dir.h"

#include <QFile>

#include "base/errors.h"
#include "base/user_temp_folder.h"

namespace qm {

QString userTemporaryDirectory() {
    try {
        return QFile::decodeName(temp_folder::userTemporaryFolder().c_str());
    } catch (const temp_folder::TemporaryFolderError& error) {
        throw FileSystemError(QString::fromLocal8Bit(error.what()));
    }
}

}  // namespace qm
