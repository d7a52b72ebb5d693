/*
 * Stores one download in a file that survives only when the download is completed. The constructor
 * creates the folder and an empty file, write() appends pieces, restart() empties the file for
 * another attempt, and close() ends it. Until close() succeeds, finished_ stays false, and then
 * either the destructor or the application's aboutToQuit signal deletes the file.
 */
#include "utils/download_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "utils/errors.h"

namespace qm {

DownloadFile::DownloadFile(const QString& path) : file_(path) {
    const QString folder = QFileInfo(path).path();
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error) {
        throw FileSystemError(QStringLiteral("Could not create the folder %1 for the download: %2")
                                  .arg(folder, QString::fromLocal8Bit(error.message())));
    }
    // Unbuffered: every write goes straight to the OS, so a reported piece is in the file.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        throw FileSystemError(QStringLiteral("Could not create the download file %1: %2")
                                  .arg(path, file_.errorString()));
    }
    // Without an application object the destructor alone cleans up. quitGuard_ is the connection's
    // context, so the lambda, which uses this, is disconnected once quitGuard_ is destroyed.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, &quitGuard_, [this] {
            if (!finished_) {
                discard();
            }
        });
    }
}

DownloadFile::~DownloadFile() {
    if (!finished_) {
        discard();
    }
}

void DownloadFile::write(const char* data, qint64 size) {
    if (file_.write(data, size) != size) {
        throw FileSystemError(QStringLiteral("Could not write to the download file %1: %2")
                                  .arg(file_.fileName(), file_.errorString()));
    }
}

void DownloadFile::restart() {
    if (!file_.resize(0) || !file_.seek(0)) {
        throw FileSystemError(QStringLiteral("Could not empty the download file %1: %2")
                                  .arg(file_.fileName(), file_.errorString()));
    }
}

void DownloadFile::close() {
    file_.close();
    // finished_ is set only after a close without error, so a failed close still leaves the file
    // to be removed by the destructor.
    if (file_.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Could not close the download file %1: %2")
                                  .arg(file_.fileName(), file_.errorString()));
    }
    finished_ = true;
}

void DownloadFile::discard() {
    file_.close();
    if (!file_.fileName().isEmpty()) {
        QFile::remove(file_.fileName());
    }
    // Keeps the destructor from removing the path a second time after a discard at quit.
    finished_ = true;
}

}  // namespace qm
