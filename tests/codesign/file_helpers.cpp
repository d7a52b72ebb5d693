/*
 * Wraps system calls and Qt's file classes so that a failed step stops a test with the system's
 * reason. Modes are set by chmod after creation, which makes them independent of the umask.
 */
#include "file_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qm::codesign::test {

namespace {

// Call it straight after the failing step, before another call can overwrite errno.
[[noreturn]] void fail(const char* what, const QString& path) {
    throw std::runtime_error(std::string(what) + " " + path.toStdString() + ": " +
                             std::strerror(errno));
}

QByteArray name(const QString& path) {
    return QFile::encodeName(path);
}

}  // namespace

// mkdir alone is subject to the umask: with 022, a requested 0775 would become 0755.
void makeDir(const QString& path, mode_t mode) {
    if (::mkdir(name(path).constData(), mode) != 0 || ::chmod(name(path).constData(), mode) != 0) {
        fail("mkdir", path);
    }
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        fail("write", path);
    }
    // Closing first flushes the buffered bytes; setting the mode last lets a file end up
    // read-only.
    file.close();
    setMode(path, mode);
}

void appendToFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size()) {
        fail("append to", path);
    }
}

void setMode(const QString& path, mode_t mode) {
    if (::chmod(name(path).constData(), mode) != 0) {
        fail("chmod", path);
    }
}

// The target is stored as given and need not exist, so dangling, absolute or climbing links can be
// made.
void makeSymlink(const QString& target, const QString& path) {
    if (::symlink(name(target).constData(), name(path).constData()) != 0) {
        fail("symlink", path);
    }
}

void removePath(const QString& path) {
    const QFileInfo info(path);
    // isDir() follows links, so without the isSymLink() test a link to a folder would have that
    // folder's contents deleted instead of being unlinked.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively()
                                                           : ::unlink(name(path).constData()) == 0;
    if (!removed) {
        fail("remove", path);
    }
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail("read", path);
    }
    return file.readAll();
}

std::map<std::string, std::string> fileDigestsBelow(const QString& folder) {
    std::map<std::string, std::string> digests;
    // Linked folders are not entered, so a framework's library is listed under Versions/A but not
    // again under Versions/Current.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The extra 1 drops the slash: below "/t/app", "/t/app/Contents/x" gives "Contents/x".
        // `folder` must therefore have no trailing slash.
        digests[file.mid(folder.size() + 1).toStdString()] =
            QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
    }
    return digests;
}

}  // namespace qm::codesign::test
