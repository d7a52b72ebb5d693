/*
 * Creates and deletes the temporary folder in which a new bundle is put together. Creation and the
 * search for leftovers share one name prefix, so a later run recognises what an earlier one made.
 * The destructor and that search both delete through removeTree, which restores owner access
 * before it removes anything.
 */
#include "utils/staging_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "utils/errors.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const QString stagingPrefix = QStringLiteral(".Quillmere.app.qm-staging-");

// Gives this user's folders below path owner access, so that their entries can be removed.
void openUpOwnFolders(const fs::path& path) {
    // lstat reports a symlink as a link, not a folder, so neither chmod, which follows links, nor
    // the descent goes through one.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;
    }
    // This must precede the listing, which needs read and search access: 0555 becomes 0755, for
    // example.
    if (info.st_uid == ::geteuid() && (info.st_mode & S_IRWXU) != S_IRWXU) {
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
    }
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, ignored)) {
        openUpOwnFolders(entry.path());
    }
}

}  // namespace

void removeTree(const QString& path) {
    const fs::path native(QFile::encodeName(path).toStdString());
    openUpOwnFolders(native);
    std::error_code error;
    // A path that does not exist is no error here.
    fs::remove_all(native, error);
    if (error) {
        throw InstallerError(QStringLiteral("Could not delete %1: %2")
                                 .arg(path, QString::fromLocal8Bit(error.message())));
    }
}

StagingFolder::StagingFolder(const QString& applicationsDir) {
    // mkdtemp replaces the X characters in place, so the buffer must be writable and is decoded
    // only afterwards.
    QByteArray pattern = QFile::encodeName(applicationsDir + u'/' + stagingPrefix + "XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw InstallerError(QStringLiteral("Could not create a staging folder in %1: %2")
                                 .arg(applicationsDir, QString::fromLocal8Bit(strerror(errno))));
    }
    folder = QFile::decodeName(pattern);
}

StagingFolder::~StagingFolder() {
    try {
        removeTree(folder);
    } catch (const Error&) {
        // What cannot be removed now is a leftover that the next run removes.
    }
}

void removeStaleStagingFolders(const QString& applicationsDir) {
    // The prefix starts with a dot, so without QDir::Hidden nothing would match.
    const QStringList names =
        QDir(applicationsDir)
            .entryList({stagingPrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = applicationsDir + u'/' + name;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            removeTree(path);
        }
    }
}

}  // namespace qm
