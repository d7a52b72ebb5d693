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

constexpr size_t kCopyBuffer = 1 << 20;

QString shown(const std::string& path) {
    return QString::fromStdString(path);
}

[[noreturn]] void failErrno(const QString& what, const std::string& path) {
    throw AssemblyDiskError(QStringLiteral("Could not %1 %2 for the update: %3")
                                .arg(what, shown(path), QString::fromUtf8(std::strerror(errno))));
}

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

AssemblyFolder::AssemblyFolder(const QString& folder, const QString& bundleName) {
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), S_IRWXU) != 0) {
        failErrno(QStringLiteral("create the folder"), native.toStdString());
    }
    const QByteArray bundle = QFile::encodeName(folder + u'/' + bundleName);
    if (::mkdir(bundle.constData(), S_IRWXU) != 0) {
        failErrno(QStringLiteral("create the folder"), bundle.toStdString());
    }
    _bundle = UniqueFd(::open(bundle.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!_bundle.valid()) {
        failErrno(QStringLiteral("open the folder"), bundle.toStdString());
    }
}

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

void AssemblyFolder::createFolders(const std::vector<codesign::ManifestEntry>& entries) {
    for (const codesign::ManifestEntry& entry : entries) {
        if (entry.kind == codesign::EntryKind::Directory &&
            ::mkdirat(_bundle.get(), entry.path.c_str(), S_IRWXU) != 0) {
            failErrno(QStringLiteral("create the folder"), entry.path);
        }
    }
}

UniqueFd AssemblyFolder::createFile(const std::string& path) {
    UniqueFd file(openBeneath(_bundle.get(), path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              S_IRUSR | S_IWUSR));
    if (!file.valid()) {
        failErrno(QStringLiteral("create"), path);
    }
    return file;
}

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

std::map<std::string, std::string> AssemblyFolder::writtenDigests() const {
    const std::lock_guard lock(_writtenMutex);
    return _written;
}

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
    if (readable && copied == size && hash.finishHex() == entry.sha256) {
        completeFile(target.get(), entry);
        return true;
    }
    ::unlinkat(_bundle.get(), entry.path.c_str(), 0);
    return false;
}

AssemblyFolder::FileWriter::FileWriter(AssemblyFolder& folder, const codesign::ManifestEntry& entry)
    : _folder(folder), _entry(entry), _file(folder.createFile(entry.path)) {}

void AssemblyFolder::FileWriter::write(const char* data, qint64 size) {
    _hash.add(data, static_cast<std::size_t>(size));
    writeAll(_file.get(), data, size, _entry.path);
}

void AssemblyFolder::FileWriter::finish() {
    if (_hash.finishHex() != _entry.sha256) {
        throw AssemblyError(QStringLiteral("The fetched bytes of %1 do not hash to its signed "
                                           "digest")
                                .arg(shown(_entry.path)));
    }
    _folder.completeFile(_file.get(), _entry);
    _file.reset();
}

void AssemblyFolder::finish(const std::vector<codesign::ManifestEntry>& entries,
                            const QByteArray& signatureFile, const std::string& signaturePath) {
    for (const codesign::ManifestEntry& entry : entries) {
        if (entry.kind == codesign::EntryKind::Symlink &&
            ::symlinkat(entry.target.c_str(), _bundle.get(), entry.path.c_str()) != 0) {
            failErrno(QStringLiteral("create the symlink"), entry.path);
        }
    }
    {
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
    std::sort(folders.begin(), folders.end(),
              [](const auto* a, const auto* b) { return a->path > b->path; });
    for (const codesign::ManifestEntry* entry : folders) {
        if (::fchmodat(_bundle.get(), entry->path.c_str(), entry->mode, 0) != 0) {
            failErrno(QStringLiteral("set the mode of"), entry->path);
        }
    }
    if (::fchmod(_bundle.get(), 0755) != 0) {
        failErrno(QStringLiteral("set the mode of"), std::string("the bundle folder"));
    }
}

}  // namespace qm::delta
