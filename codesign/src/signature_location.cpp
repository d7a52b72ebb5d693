/*
 * Opens a bundle folder and reads or writes the signature file inside it. Folders and files are
 * opened by name relative to the descriptor of their parent with O_NOFOLLOW, so a symlink below
 * the root is refused instead of followed. For signing, prepareSignatureDirectory() yields the
 * folder descriptor that writeSignatureFile() needs; for checking, readSignatureFile() starts from
 * the root descriptor. Failures are reported as SignatureError, with the system's reason where
 * there is one.
 */
#include "signature_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "codesign/signature_error.h"
#include "entry_rules.h"

namespace qm::codesign {

namespace {

// Lives in the same folder as signature.json, because a rename replaces a file atomically only
// within one file system.
constexpr const char* temporaryFileName = "signature.json.new";

QString systemReason(int error) {
    return QString::fromUtf8(strerror(error));
}

// Opens a directory entry of dirFd without following a symlink; -1 and errno on failure.
int openDirectoryAt(int dirFd, const char* name) {
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

[[noreturn]] void throwNoSignature(const QString& why) {
    throw SignatureError(QStringLiteral("no signature: %1").arg(why));
}

UniqueFd openSignaturePart(int dirFd, const char* name, const QString& path) {
    UniqueFd fd(openDirectoryAt(dirFd, name));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            throwNoSignature(QStringLiteral("%1 is missing").arg(path));
        }
        // With O_DIRECTORY and O_NOFOLLOW together, a symlink may be reported with either code,
        // depending on the system.
        if (errno == ELOOP || errno == ENOTDIR) {
            throwNoSignature(QStringLiteral("%1 is not a directory").arg(path));
        }
        throw SignatureError(QStringLiteral("cannot open %1: %2").arg(path, systemReason(errno)));
    }
    return fd;
}

UniqueFd makeDirectoryAt(int dirFd, const char* name, const QString& path) {
    if (::mkdirat(dirFd, name, 0755) == 0) {
        UniqueFd fd(openDirectoryAt(dirFd, name));
        // mkdirat() applies the umask, so with 077 the new folder would be 0700; fchmod() sets
        // 0755 exactly. A folder that already existed keeps its mode.
        if (fd.valid() && ::fchmod(fd.get(), 0755) == 0) {
            return fd;
        }
    } else if (errno == EEXIST) {
        UniqueFd fd(openDirectoryAt(dirFd, name));
        if (fd.valid()) {
            return fd;
        }
        if (errno == ELOOP || errno == ENOTDIR) {
            throw SignatureError(QStringLiteral("%1 is not a directory").arg(path));
        }
    }
    throw SignatureError(QStringLiteral("cannot create %1: %2").arg(path, systemReason(errno)));
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write() may take less than it is given: if 6 of 10 bytes go out, the next call sends the
        // 4 bytes from offset 6. An interrupted call wrote nothing and is repeated.
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SignatureError(
                QStringLiteral("cannot write %1: %2")
                    .arg(QString::fromUtf8(signatureFilePath), systemReason(errno)));
        }
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

UniqueFd openBundleRoot(const QString& bundle) {
    // cleanPath() drops a trailing slash; with it, "App/" would make the system follow a symlink
    // named App before the check in openBundleRootAt() sees it.
    return openBundleRootAt(AT_FDCWD, QFile::encodeName(QDir::cleanPath(bundle)).toStdString());
}

UniqueFd openBundleRootAt(int parentFd, const std::string& name) {
    struct stat st {};
    // Looking before opening allows a precise message for a missing path, a symlink or a plain
    // file.
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            throw SignatureError(QStringLiteral("no bundle at this path"));
        }
        throw SignatureError(
            QStringLiteral("cannot open the bundle folder: %1").arg(systemReason(errno)));
    }
    if (S_ISLNK(st.st_mode)) {
        // A copy of the path would copy the link, not the tree that was checked.
        throw SignatureError(QStringLiteral("the bundle path is a symlink, not a folder"));
    }
    if (!S_ISDIR(st.st_mode)) {
        throw SignatureError(QStringLiteral("the bundle path is not a folder"));
    }
    // O_NOFOLLOW repeats the refusal in case the name was exchanged after fstatat().
    UniqueFd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        throw SignatureError(
            QStringLiteral("cannot open the bundle folder: %1").arg(systemReason(errno)));
    }
    if (::fstat(fd.get(), &st) != 0) {
        throw SignatureError(
            QStringLiteral("cannot read the bundle folder: %1").arg(systemReason(errno)));
    }
    // The permission check uses the status of the folder actually opened, not of the one looked up
    // by name. checkedEntryKind() is called for its exceptions; its result is not needed.
    checkedEntryKind(QStringLiteral("the bundle folder"), st);
    return fd;
}

QByteArray readSignatureFile(int rootFd) {
    const QString contentsPath = QString::fromUtf8(contentsDirName);
    const QString dirPath = QString::fromUtf8(signatureDirPath);
    const QString filePath = QString::fromUtf8(signatureFilePath);
    const UniqueFd contents = openSignaturePart(rootFd, contentsDirName, contentsPath);
    const UniqueFd dir = openSignaturePart(contents.get(), signatureDirName, dirPath);
    // O_NONBLOCK keeps the open from hanging when the name is a FIFO without a writer; the S_ISREG
    // test below then refuses it.
    const UniqueFd file(
        ::openat(dir.get(), signatureFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) {
            throwNoSignature(QStringLiteral("%1 is missing").arg(filePath));
        }
        if (errno == ELOOP) {
            throw SignatureError(QStringLiteral("%1 is not a regular file").arg(filePath));
        }
        throw SignatureError(
            QStringLiteral("cannot open %1: %2").arg(filePath, systemReason(errno)));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        throw SignatureError(
            QStringLiteral("cannot read %1: %2").arg(filePath, systemReason(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
        throw SignatureError(QStringLiteral("%1 is not a regular file").arg(filePath));
    }
    const auto tooLarge = [&](qint64 size) {
        return SignatureError(QStringLiteral("%1 is too large (%2 bytes, at most %3)")
                                  .arg(filePath)
                                  .arg(size)
                                  .arg(maxSignatureFileSize));
    };
    if (st.st_size > maxSignatureFileSize) {
        throw tooLarge(st.st_size);
    }
    // Read at most one byte past the limit, in case the file grew since fstat.
    QByteArray bytes(static_cast<qsizetype>(st.st_size) + 1, '\0');
    qsizetype got = 0;
    // A file of 100 bytes gets a buffer of 101: typically one read returns 100, the next returns 0
    // and ends the loop. A full buffer ends it too, so a growing file cannot keep it running.
    while (got < bytes.size()) {
        const ssize_t n =
            ::read(file.get(), bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SignatureError(
                QStringLiteral("cannot read %1: %2").arg(filePath, systemReason(errno)));
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    if (got > maxSignatureFileSize) {
        throw tooLarge(got);
    }
    // Drops the spare byte, and more if the file shrank after fstat().
    bytes.truncate(got);
    return bytes;
}

UniqueFd prepareSignatureDirectory(int rootFd) {
    const UniqueFd contents =
        makeDirectoryAt(rootFd, contentsDirName, QString::fromUtf8(contentsDirName));
    return makeDirectoryAt(contents.get(), signatureDirName, QString::fromUtf8(signatureDirPath));
}

void writeSignatureFile(int signatureDirFd, const std::string& text) {
    // O_EXCL makes an existing temporary file an error. The open stands outside the try block, so
    // the cleanup there removes only a file that this call created.
    const UniqueFd file(::openat(signatureDirFd, temporaryFileName,
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) {
        throw SignatureError(QStringLiteral("cannot create %1/%2: %3")
                                 .arg(QString::fromUtf8(signatureDirPath),
                                      QString::fromUtf8(temporaryFileName), systemReason(errno)));
    }
    try {
        if (::fchmod(file.get(), 0644) != 0) {
            throw SignatureError(
                QStringLiteral("cannot set the mode of %1: %2")
                    .arg(QString::fromUtf8(signatureFilePath), systemReason(errno)));
        }
        writeAll(file.get(), text);
        // The data is flushed before the name changes, so that signature.json is either the old
        // file or the complete new one, even after a crash.
        if (::fsync(file.get()) != 0 ||
            ::renameat(signatureDirFd, temporaryFileName, signatureDirFd, signatureFileName) != 0) {
            throw SignatureError(
                QStringLiteral("cannot write %1: %2")
                    .arg(QString::fromUtf8(signatureFilePath), systemReason(errno)));
        }
    } catch (...) {
        ::unlinkat(signatureDirFd, temporaryFileName, 0);
        throw;
    }
}

}  // namespace qm::codesign
