/*
 * Holds the file a download is written to and removes it unless close() succeeds. The constructor
 * creates it, write() and restart() change it, and discard() gives it up. abandon() removes just
 * the name, so a write under way on another thread keeps a valid descriptor.
 */
#include "download/download_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/errors.h"

namespace qm {
namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

DownloadFile::DownloadFile(const QString& path) : _path(path) {
    const QString folder = QFileInfo(path).path();
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error) {
        throw FileSystemError(QStringLiteral("Could not create the folder %1 for the download: %2")
                                  .arg(folder, QString::fromLocal8Bit(error.message())));
    }
    // Unbuffered: every write goes straight to the OS, so a reported piece is in the file.
    _file = UniqueFd(::open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!_file.valid()) {
        throw FileSystemError(QStringLiteral("Could not create the download file %1: %2")
                                  .arg(path, systemError(errno)));
    }
}

DownloadFile::~DownloadFile() {
    if (!_finished) {
        discard();
    }
}

void DownloadFile::write(const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t written = ::write(_file.get(), data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write may be partial: of 1000 bytes with 600 taken, 400 go round again. A return of 0
        // sets no errno, so it is reported as a full disk.
        if (written <= 0) {
            throw FileSystemError(QStringLiteral("Could not write to the download file %1: %2")
                                      .arg(_path, systemError(written < 0 ? errno : ENOSPC)));
        }
        data += written;
        size -= written;
    }
}

void DownloadFile::restart() {
    // Truncating does not move the offset: without the seek, the next write would land at the old
    // position and leave a gap of zeros before it.
    if (::ftruncate(_file.get(), 0) != 0 || ::lseek(_file.get(), 0, SEEK_SET) != 0) {
        throw FileSystemError(QStringLiteral("Could not empty the download file %1: %2")
                                  .arg(_path, systemError(errno)));
    }
}

void DownloadFile::close() {
    // Closed here rather than by its owner: a failing close is reported.
    const int fd = _file.release();
    // EINTR counts as closed, since a retry could hit a reused descriptor. After another failure
    // _finished stays false, so the destructor deletes the file.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        throw FileSystemError(QStringLiteral("Could not close the download file %1: %2")
                                  .arg(_path, systemError(errno)));
    }
    _finished = true;
}

void DownloadFile::discard() {
    _file.reset();
    abandon();
    _finished = true;
}

void DownloadFile::abandon() {
    // The exchange lets one call through, so a file made later at this path is not deleted.
    if (!_unlinked.exchange(true)) {
        ::unlink(QFile::encodeName(_path).constData());
    }
}

DownloadQuitGuard::DownloadQuitGuard(std::function<void()> onQuit) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // The connection ends with _receiver, so onQuit is not called after that.
        QObject::connect(application, &QCoreApplication::aboutToQuit, &_receiver,
                         std::move(onQuit));
    }
}

}  // namespace qm
