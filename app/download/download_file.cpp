#include "download/download_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "base/errors.h"

namespace qm {

DownloadFile::DownloadFile(const QString& path) : _file(path) {
    const QString folder = QFileInfo(path).path();
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error) {
        throw FileSystemError(QStringLiteral("Could not create the folder %1 for the download: %2")
                                  .arg(folder, QString::fromLocal8Bit(error.message())));
    }
    // Unbuffered: every write goes straight to the OS, so a reported piece is in the file.
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        throw FileSystemError(QStringLiteral("Could not create the download file %1: %2")
                                  .arg(path, _file.errorString()));
    }
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, &_quitGuard, [this] {
            if (!_finished) {
                discard();
            }
        });
    }
}

DownloadFile::~DownloadFile() {
    if (!_finished) {
        discard();
    }
}

void DownloadFile::write(const char* data, qint64 size) {
    if (_file.write(data, size) != size) {
        throw FileSystemError(QStringLiteral("Could not write to the download file %1: %2")
                                  .arg(_file.fileName(), _file.errorString()));
    }
}

void DownloadFile::restart() {
    if (!_file.resize(0) || !_file.seek(0)) {
        throw FileSystemError(QStringLiteral("Could not empty the download file %1: %2")
                                  .arg(_file.fileName(), _file.errorString()));
    }
}

void DownloadFile::close() {
    _file.close();
    if (_file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Could not close the download file %1: %2")
                                  .arg(_file.fileName(), _file.errorString()));
    }
    _finished = true;
}

void DownloadFile::discard() {
    _file.close();
    if (!_file.fileName().isEmpty()) {
        QFile::remove(_file.fileName());
    }
    _finished = true;
}

}  // namespace qm
