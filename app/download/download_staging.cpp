#include "download/download_staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "base/user_temp_folder.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"

namespace qm {
namespace {

const QString kFolderName = QStringLiteral("/com.quillmere.qminstaller");

// The temporary folder chosen by room for this run's download, which the clean-up deletes again.
QString& chosenTemporaryFolder() {
    static QString folder;
    return folder;
}

// A folder that base/user_temp_folder.h looks up; its failure is a FileSystemError.
template <typename Lookup>
QString temporaryFolder(Lookup lookup) {
    try {
        return QFile::decodeName(lookup().c_str());
    } catch (const temp_folder::TemporaryFolderError& error) {
        throw FileSystemError(QString::fromLocal8Bit(error.what()));
    }
}

// The user's temporary folder with room for the image, chosen before anything is written.
QString temporaryFolderFor(qint64 imageSize) {
    return temporaryFolder([imageSize] {
        return temp_folder::userTemporaryFolderFor(static_cast<std::uint64_t>(imageSize),
                                                   temp_folder::TemporaryUse::Download);
    });
}

// The user's temporary folder without a size to choose by: $TMPDIR, else $XDG_RUNTIME_DIR, else
// a folder of this user's own in /tmp.
QString defaultTemporaryFolder() {
    return temporaryFolder([] { return temp_folder::userTemporaryFolder(); });
}

QString osReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Accepts an existing folder only when nobody but this user can have put or replaced anything in
// it.
void checkPrivateFolder(const QString& path, const struct stat& info) {
    const auto refuse = [&path](const QString& why) {
        throw FileSystemError(
            QStringLiteral("The temporary download folder %1 cannot be used: %2").arg(path, why));
    };
    if (S_ISLNK(info.st_mode)) {
        refuse(QStringLiteral("it is a symbolic link"));
    }
    if (!S_ISDIR(info.st_mode)) {
        refuse(QStringLiteral("it is not a directory"));
    }
    if (info.st_uid != geteuid()) {
        refuse(QStringLiteral("it belongs to user id %1, not to this user (%2)")
                   .arg(info.st_uid)
                   .arg(geteuid()));
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        refuse(QStringLiteral("others may write to it (mode %1)")
                   .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
    }
}

void preparePrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0) {
        return;
    }
    const int mkdirError = errno;
    struct stat info {};
    if (mkdirError != EEXIST || ::lstat(native.constData(), &info) != 0) {
        throw FileSystemError(
            QStringLiteral("Could not create the temporary download folder %1: %2")
                .arg(path, osReason(mkdirError)));
    }
    checkPrivateFolder(path, info);
}

}  // namespace

QCoro::Task<QString> getTempDownloadPath() {
    const QString tempRoot =
        chosenTemporaryFolder().isEmpty() ? defaultTemporaryFolder() : chosenTemporaryFolder();
    if (!QFileInfo(tempRoot).isDir()) {
        throw FileSystemError(
            QStringLiteral("Could not find the temporary directory %1 for the download: it does "
                           "not exist")
                .arg(tempRoot));
    }
    const QString path = tempRoot + kFolderName;
    preparePrivateFolder(path);
    co_return path;
}

std::optional<QString> roomShortfall(const QString& folder, qint64 size, const QString& what,
                                     const temp_folder::RoomQuery& roomQuery) {
    const std::optional<temp_folder::FolderRoom> room =
        roomQuery(QFile::encodeName(folder).toStdString());
    if (!room || temp_folder::hasRoomFor(*room, static_cast<std::uint64_t>(size))) {
        return std::nullopt;
    }
    return QStringLiteral(
               "There is not enough free space for %1 (%2 bytes) in %3: it has %4 "
               "bytes free and keeps %5 free")
        .arg(what)
        .arg(size)
        .arg(folder)
        .arg(room->available)
        .arg(temp_folder::marginOf(*room));
}

void requireRoomFor(const QString& savePath, qint64 size) {
    const QString folder = QFileInfo(savePath).absolutePath();
    if (const std::optional<QString> shortfall =
            roomShortfall(folder, size, QStringLiteral("the download"))) {
        throw FileSystemError(*shortfall);
    }
}

QCoro::Task<QString> getSavePath(QString url, std::optional<qint64> imageSize) {
    // The raw text is split, so a query or fragment stays in the name and nothing is decoded.
    const QString name = url.section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QChar(u'\0'))) {
        throw Error(
            QStringLiteral("The download URL %1 does not end in a usable file name").arg(url));
    }
    chosenTemporaryFolder() = imageSize ? temporaryFolderFor(*imageSize) : QString();
    const QString folder = co_await getTempDownloadPath();
    const QString savePath = folder + QLatin1Char('/') + name;
    crash::addBreadcrumb(breadcrumbs::savePathDetermined(savePath));
    co_return savePath;
}

}  // namespace qm
