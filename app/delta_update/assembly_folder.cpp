/*
 * Builds a bundle folder on disk from manifest entries, working relative to an open descriptor of
 * that folder. The constructor makes the folder, createFolders() fills in the directories, and
 * then each file comes from an installed copy, an earlier run's leftover or fetched bytes, and is
 * completed once its SHA-256 matches its entry. finish() comes last, because it adds symlinks and
 * sets folder modes that may forbid further writing. Threads may work on different files at once:
 * the map of written digests they share is guarded by a mutex.
 */
#include "delta_update/assembly_folder.h"

#include "base/open_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qm::delta {
namespace {

// One mebibyte per read. Each loop that uses it allocates its own buffer on the heap, so parallel
// files share none.
constexpr size_t kCopyBuffer = 1 << 20;

QString shown(const std::string& path) {
    return QString::fromStdString(path);
}

// Takes the reason from errno, so another call made between the failure and this one could replace
// it.
[[noreturn]] void failErrno(const QString& what, const std::string& path) {
    throw AssemblyDiskError(QStringLiteral("Could not %1 %2 for the update: %3")
                                .arg(what, shown(path), QString::fromUtf8(std::strerror(errno))));
}

// write() may accept fewer bytes than asked: of 1,048,576 bytes it may take 1,000,000, and the
// next round writes the remaining 48,576. An interrupted call is repeated with nothing advanced.
void writeAll(int fd, const char* data, qint64 size, const std::string& path) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failErrno(QStringLiteral("write"), path);
        }
        data += written;
        size -= written;
    }
}

}  // namespace

// Both folders must be new: mkdir() fails on an existing name, so assembly starts empty and never
// mixes with older content. They stay accessible to the owner alone until finish().
AssemblyFolder::AssemblyFolder(const QString& folder, const QString& bundleName) {
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), S_IRWXU) != 0) {
        failErrno(QStringLiteral("create the folder"), native.toStdString());
    }
    const QByteArray bundle = QFile::encodeName(folder + u'/' + bundleName);
    if (::mkdir(bundle.constData(), S_IRWXU) != 0) {
        failErrno(QStringLiteral("create the folder"), bundle.toStdString());
    }
    // The later calls resolve paths from this descriptor, so renaming the folder does not redirect
    // them. O_NOFOLLOW refuses a symlink put in place of the new folder.
    _bundle = UniqueFd(::open(bundle.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!_bundle.valid()) {
        failErrno(QStringLiteral("open the folder"), bundle.toStdString());
    }
}

// Makes the bundle inside a folder the caller already holds open; parentFd is used here and not
// closed. The callback receives the open descriptor of each completed file, and of the signature
// file in finish().
AssemblyFolder::AssemblyFolder(int parentFd, const QString& bundleName,
                               std::function<void(int fd)> fileWritten)
    : _fileWritten(std::move(fileWritten)) {
    const QByteArray bundle = QFile::encodeName(bundleName);
    if (::mkdirat(parentFd, bundle.constData(), S_IRWXU) != 0) {
        failErrno(QStringLiteral("create the folder"), bundle.toStdString());
    }
    _bundle = UniqueFd(
        ::openat(parentFd, bundle.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!_bundle.valid()) {
        failErrno(QStringLiteral("open the folder"), bundle.toStdString());
    }
}

// mkdirat() makes one level at a time, so entries must list a parent before its children. The
// manifest's modes wait for finish(), since a read-only folder could not be filled.
void AssemblyFolder::createFolders(const std::vector<codesign::ManifestEntry>& entries) {
    for (const codesign::ManifestEntry& entry : entries) {
        if (entry.kind == codesign::EntryKind::Directory &&
            ::mkdirat(_bundle.get(), entry.path.c_str(), S_IRWXU) != 0) {
            failErrno(QStringLiteral("create the folder"), entry.path);
        }
    }
}

// O_EXCL makes an existing name an error, so a source that fails must remove its file before
// another can supply the same path. The mode stays 0600 until completeFile().
UniqueFd AssemblyFolder::createFile(const std::string& path) {
    UniqueFd file(openBeneath(_bundle.get(), path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              S_IRUSR | S_IWUSR));
    if (!file.valid()) {
        failErrno(QStringLiteral("create"), path);
    }
    return file;
}

// The callers have compared the content with entry.sha256 before this, so the manifest's digest is
// recorded as the one on disk. A mode without write permission does not affect a descriptor that
// is already open.
void AssemblyFolder::completeFile(int fd, const codesign::ManifestEntry& entry) {
    if (::fchmod(fd, entry.mode) != 0) {
        failErrno(QStringLiteral("set the mode of"), entry.path);
    }
    {
        const std::lock_guard lock(_writtenMutex);
        _written[entry.path] = entry.sha256;
    }
    // Outside the lock: one file's write-back never holds up another thread's next file.
    if (_fileWritten) {
        _fileWritten(fd);
    }
}

// Returns a copy made under the lock, so the caller can go through it while other threads complete
// files.
std::map<std::string, std::string> AssemblyFolder::writtenDigests() const {
    const std::lock_guard lock(_writtenMutex);
    return _written;
}

// Copies and hashes in one pass. False means the installed file does not serve and the caller can
// get the content elsewhere; a failure to create or write the target throws instead.
bool AssemblyFolder::reuse(int installedRootFd, const std::string& installedPath,
                           const codesign::ManifestEntry& entry, qint64 size,
                           const std::atomic<bool>* stop) {
    // Without blocking and through no symlink: a FIFO or a device put in place of an installed
    // file is looked at, never read from, and a folder linked elsewhere is never entered.
    const UniqueFd source(
        openBeneath(installedRootFd, installedPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!source.valid()) {
        return false;
    }
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != size) {
        return false;
    }
    const UniqueFd target = createFile(entry.path);
    Sha256 hash;
    std::vector<char> buffer(kCopyBuffer);
    qint64 copied = 0;
    bool readable = true;
    for (;;) {
        if (stop != nullptr && stop->load()) {
            readable = false;
            break;
        }
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The file may have grown since fstat(). With size 100 and 60 bytes copied, a read of 50
        // would make 110, so the copy stops before writing them.
        if (got < 0 || copied + got > size) {
            readable = false;
            break;
        }
        if (got == 0) {
            break;
        }
        hash.add(buffer.data(), static_cast<std::size_t>(got));
        writeAll(target.get(), buffer.data(), got, entry.path);
        copied += got;
    }
    // The length test catches a source that shrank during the copy. A stop request or a mismatch
    // falls through to the unlink, which frees the name for createFile().
    if (readable && copied == size && hash.finishHex() == entry.sha256) {
        completeFile(target.get(), entry);
        return true;
    }
    ::unlinkat(_bundle.get(), entry.path.c_str(), 0);
    return false;
}

// Hashes the leftover where it lies and then renames it, which saves writing the bytes again. On a
// mismatch or a stop request it is left in place. A rename across file systems fails and also
// gives false.
bool AssemblyFolder::adopt(int leftoverRootFd, const codesign::ManifestEntry& entry, qint64 size,
                           const std::atomic<bool>* stop) {
    const UniqueFd source(
        openBeneath(leftoverRootFd, entry.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!source.valid() || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != size) {
        return false;
    }
    Sha256 hash;
    std::vector<char> buffer(kCopyBuffer);
    qint64 read = 0;
    while (read < size) {
        if (stop != nullptr && stop->load()) {
            return false;
        }
        const ssize_t got = ::pread(source.get(), buffer.data(), buffer.size(), read);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        hash.add(buffer.data(), static_cast<std::size_t>(got));
        read += got;
    }
    if (hash.finishHex() != entry.sha256) {
        return false;
    }
    if (!moveIn(leftoverRootFd, entry.path, status)) {
        return false;
    }
    // The descriptor still refers to the same file after the rename, so the mode lands on the
    // moved one. fchmod() depends on ownership, so read-only access is enough.
    completeFile(source.get(), entry);
    return true;
}

bool AssemblyFolder::moveIn(int leftoverRootFd, const std::string& path,
                            const struct stat& status) {
    // Renamed folder to folder, each opened through no symlink, and checked to be what was
    // looked at once it is in place.
    const size_t slash = path.rfind('/');
    // "Contents/MacOS/tool" splits into "Contents/MacOS" and "tool"; a path without a slash uses
    // "." as its folder.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // The root is duplicated because UniqueFd closes what it holds, and the original descriptor
    // must stay open for its owner.
    const UniqueFd from(folder == "." ? ::fcntl(leftoverRootFd, F_DUPFD_CLOEXEC, 0)
                                      : openBeneath(leftoverRootFd, folder, folderFlags));
    const UniqueFd to(folder == "." ? ::fcntl(_bundle.get(), F_DUPFD_CLOEXEC, 0)
                                    : openBeneath(_bundle.get(), folder, folderFlags));
    struct stat there {};
    // The name must still lead to the file the caller examined, by device and inode, or nothing is
    // moved. Unlike createFile(), renameat() replaces a file already at the destination.
    return from.valid() && to.valid() &&
           ::fstatat(from.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           there.st_dev == status.st_dev && there.st_ino == status.st_ino &&
           ::renameat(from.get(), name.c_str(), to.get(), name.c_str()) == 0;
}

// Returns the length to hand to FileWriter as written, or 0 to start afresh. For a size of 100, a
// leftover of 40 bytes gives 40, while one of 0 or 100 bytes gives 0. The content is not checked
// until FileWriter::finish().
qint64 AssemblyFolder::takePartial(int leftoverRootFd, const codesign::ManifestEntry& entry,
                                   qint64 size) {
    const UniqueFd source(
        openBeneath(leftoverRootFd, entry.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!source.valid() || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size <= 0 || status.st_size >= size ||
        !moveIn(leftoverRootFd, entry.path, status)) {
        return 0;
    }
    return status.st_size;
}

AssemblyFolder::FileWriter::FileWriter(AssemblyFolder& folder, const codesign::ManifestEntry& entry,
                                       qint64 written)
    : _folder(folder), _entry(entry) {
    if (written == 0) {
        _file = folder.createFile(entry.path);
        return;
    }
    // The start an interrupted run wrote, taken in by takePartial: hashed again, then continued.
    _file = UniqueFd(openBeneath(folder._bundle.get(), entry.path, O_RDWR | O_CLOEXEC));
    struct stat status {};
    if (!_file.valid() || ::fstat(_file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != written) {
        failErrno(QStringLiteral("continue"), entry.path);
    }
    // The digest covers the whole file, so the bytes already on disk must enter the hash before
    // new ones. For 1,500,000 written bytes the reads ask for 1,048,576 and then 451,424.
    std::vector<char> buffer(kCopyBuffer);
    for (qint64 read = 0; read < written;) {
        const ssize_t got = ::pread(_file.get(), buffer.data(),
                                    static_cast<size_t>(std::min<qint64>(
                                        static_cast<qint64>(buffer.size()), written - read)),
                                    read);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            failErrno(QStringLiteral("read"), entry.path);
        }
        _hash.add(buffer.data(), static_cast<std::size_t>(got));
        read += got;
    }
    // pread() leaves the file offset at 0; without this seek the next write would overwrite the
    // start.
    if (::lseek(_file.get(), written, SEEK_SET) != written) {
        failErrno(QStringLiteral("continue"), entry.path);
    }
}

// Chunks must arrive in file order, as both the hash and the file position simply advance.
void AssemblyFolder::FileWriter::write(const char* data, qint64 size) {
    _hash.add(data, static_cast<std::size_t>(size));
    writeAll(_file.get(), data, size, _entry.path);
}

// The digest is compared before completeFile(), so mismatching content gets neither its final mode
// nor an entry among the written digests.
void AssemblyFolder::FileWriter::finish() {
    if (_hash.finishHex() != _entry.sha256) {
        throw AssemblyError(QStringLiteral("The fetched bytes of %1 do not hash to its signed "
                                           "digest")
                                .arg(shown(_entry.path)));
    }
    _folder.completeFile(_file.get(), _entry);
    _file.reset();
}

// Call once the files are in place. Symlinks come after them, so no file was created through one,
// and before the folder modes, which may forbid new names.
void AssemblyFolder::finish(const std::vector<codesign::ManifestEntry>& entries,
                            const QByteArray& signatureFile, const std::string& signaturePath) {
    for (const codesign::ManifestEntry& entry : entries) {
        if (entry.kind == codesign::EntryKind::Symlink &&
            ::symlinkat(entry.target.c_str(), _bundle.get(), entry.path.c_str()) != 0) {
            failErrno(QStringLiteral("create the symlink"), entry.path);
        }
    }
    {
        // The signature file bypasses completeFile(), so it does not appear in writtenDigests().
        // Its folder must already exist.
        const UniqueFd signature = createFile(signaturePath);
        writeAll(signature.get(), signatureFile.constData(), signatureFile.size(), signaturePath);
        if (::fchmod(signature.get(), 0644) != 0) {
            failErrno(QStringLiteral("set the mode of"), signaturePath);
        }
        if (_fileWritten) {
            _fileWritten(signature.get());
        }
    }
    // Deepest first: a folder that loses its write bit is already filled.
    std::vector<const codesign::ManifestEntry*> folders;
    for (const codesign::ManifestEntry& entry : entries) {
        if (entry.kind == codesign::EntryKind::Directory) {
            folders.push_back(&entry);
        }
    }
    // A path sorts after its own prefix, so descending order puts "a/b" before "a". The parent is
    // then still searchable when the child's mode is set.
    std::sort(folders.begin(), folders.end(),
              [](const auto* a, const auto* b) { return a->path > b->path; });
    for (const codesign::ManifestEntry* entry : folders) {
        if (::fchmodat(_bundle.get(), entry->path.c_str(), entry->mode, 0) != 0) {
            failErrno(QStringLiteral("set the mode of"), entry->path);
        }
    }
    // Opens the bundle folder, private until now, to other users for reading as the last step.
    if (::fchmod(_bundle.get(), 0755) != 0) {
        failErrno(QStringLiteral("set the mode of"), std::string("the bundle folder"));
    }
}

}  // namespace qm::delta
