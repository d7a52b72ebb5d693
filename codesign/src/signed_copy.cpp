/*
 * Copies a signed bundle by walking the signature's listing, not the folder on disk.
 * copySignedBundle checks the signature and the free space first, then SignedCopy goes down the
 * listed tree, creating folders and links itself and handing each file to a worker that copies and
 * hashes it in one pass. Anything that differs from the listing ends the copy with a
 * SignatureError, while files the listing does not name are simply left out. The calls must come
 * in the order copyFolder, finish, placedSignature, because files may still be in progress when
 * the walk returns.
 */
#include "codesign/signed_copy.h"
#include "codesign/signed_listing.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/unique_fd.h"
#include "copied_folder.h"
#include "copy_room.h"
#include "entry_rules.h"
#include "file_digest.h"
#include "signature_location.h"
#include "worker_pool.h"

namespace qm::codesign {

namespace {

// What no entry of a copied bundle may carry: nobody but its owner may change it, and nothing in
// it runs with another identity. Signing refuses these bits already; a copy made as root must not
// depend on that.
constexpr unsigned forbiddenBits = S_ISUID | S_ISGID | S_IWGRP | S_IWOTH;
// The bundle folder has no entry of its own in the listing, so its mode is fixed here: the owner
// writes, everyone reads and enters.
constexpr mode_t installedBundleMode = 0755;

QString systemReason(int error) {
    return QString::fromUtf8(strerror(error));
}

[[noreturn]] void fail(const std::string& path, const QString& why) {
    throw SignatureError(QStringLiteral("%1: %2").arg(displayPath(path), why));
}

// Takes the reason from errno, so the failed call's value must still be there when this is called.
[[noreturn]] void failErrno(const char* what, const std::string& path) {
    fail(path, QStringLiteral("cannot %1: %2").arg(QString::fromUtf8(what), systemReason(errno)));
}

// Pipes, sockets and devices match none of the three kinds, so copyEntry refuses them before
// opening anything.
bool hasKind(mode_t mode, EntryKind kind) {
    switch (kind) {
        case EntryKind::Directory:
            return S_ISDIR(mode);
        case EntryKind::File:
            return S_ISREG(mode);
        case EntryKind::Symlink:
            return S_ISLNK(mode);
    }
    return false;
}

// Runs the hooks' source access bracket around one source operation.
class SourceAccess {
public:
    explicit SourceAccess(CopyHooks& hooks) : _hooks(hooks) { _hooks.beginSourceAccess(); }
    // Ends the bracket on a throw too, so a failed read of the source does not leave it open.
    ~SourceAccess() { _hooks.endSourceAccess(); }
    SourceAccess(const SourceAccess&) = delete;
    SourceAccess& operator=(const SourceAccess&) = delete;

private:
    CopyHooks& _hooks;
};

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "A/B/c" gives "A/B", and a top-level "A" gives the empty string, the key under which the bundle
// folder's own children are kept.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

class SignedCopy {
public:
    // Checks the whole listing before the destination folder exists, so a listing refused here
    // leaves nothing behind. The arguments are kept by reference and must outlive the object.
    SignedCopy(const std::vector<ManifestEntry>& entries, const QByteArray& signatureFile,
               CopyHooks& hooks)
        : _entries(entries), _signatureFile(signatureFile), _hooks(hooks) {
        for (std::size_t i = 0; i < _entries.size(); ++i) {
            const ManifestEntry& entry = _entries[i];
            // Mode 0775 is refused because the group write bit 0020 remains after the mask, while
            // 0755 leaves zero. Symlinks are exempt since copySymlink never applies their mode.
            if ((entry.mode & forbiddenBits) != 0 && entry.kind != EntryKind::Symlink) {
                fail(entry.path, QStringLiteral("the signed mode %1 is not allowed")
                                     .arg(QString::fromStdString(modeText(entry.mode))));
            }
            // Indexes are added in listing order, which openSignedListing has sorted by path, so
            // siblings are copied in that order.
            _children[parentOf(entry.path)].push_back(i);
            if (entry.kind == EntryKind::Directory) {
                _directories.insert({entry.path, i});
            }
        }
        // Runs once all folders are known, so the order of the listing does not matter. If "A/b"
        // were listed while "A" was missing or listed as a file, the walk would never reach the
        // key "A" and the entry would silently be absent from the copy.
        for (const auto& [parent, children] : _children) {
            if (!parent.empty() && !_directories.contains(parent)) {
                fail(_entries[children.front()].path,
                     QStringLiteral("its folder is not a signed folder"));
            }
        }
    }

    // Recurses through copyEntry and copyDirectory with one open descriptor on each side. The path
    // is only the key into the listing; names are resolved against the descriptors, so renaming a
    // parent folder during the walk does not redirect it.
    void copyFolder(int sourceFd, int destinationFd, const std::string& path) {
        const auto found = _children.find(path);
        // A signed folder without children has no key here; it is still created, and stays empty.
        if (found != _children.end()) {
            for (const std::size_t index : found->second) {
                copyEntry(sourceFd, destinationFd, _entries[index]);
            }
        }
        // The signature file is written from the bytes already verified, not read from the source
        // a second time.
        if (path == signatureDirPath) {
            writeSignatureFile(destinationFd);
        }
    }

    bool placedSignature() const { return _placedSignature; }

    // Waits for every file, then gives the folders below destinationRootFd their signed modes
    // and times, deepest first.
    void finish(int destinationRootFd) {
        // A digest mismatch in a file still being copied surfaces here, before any folder receives
        // its final mode.
        _workers.finish();
        for (auto folder = _folders.rbegin(); folder != _folders.rend(); ++folder) {
            // The walk closed its descriptors on the way back up, so each folder is opened again
            // by its path below the root.
            const UniqueFd fd = openCopiedFolder(destinationRootFd, folder->entry->path);
            if (!fd.valid()) {
                failErrno("open its copy", folder->entry->path);
            }
            finishEntry(fd.get(), *folder->entry, folder->times.data());
        }
    }

private:
    void copyEntry(int sourceParentFd, int destinationParentFd, const ManifestEntry& entry) {
        const std::string name = lastComponent(entry.path);
        struct stat seen {};
        {
            const SourceAccess access(_hooks);
            // Looks at the link itself, not its target, so a symlink put in place of a listed file
            // shows up as the wrong kind.
            if (::fstatat(sourceParentFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
                failErrno("read it", entry.path);
            }
        }
        if (!hasKind(seen.st_mode, entry.kind)) {
            fail(entry.path,
                 QStringLiteral("it is %1, but the signature lists a %2")
                     .arg(kindPhrase(seen.st_mode), QString::fromUtf8(kindName(entry.kind))));
        }
        // Taken before the contents are read, since reading may move the access time.
        const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
        switch (entry.kind) {
            case EntryKind::Directory:
                copyDirectory(sourceParentFd, destinationParentFd, entry, name, seen, times);
                break;
            case EntryKind::File:
                copyFile(sourceParentFd, destinationParentFd, entry, name, seen, times);
                break;
            case EntryKind::Symlink:
                copySymlink(sourceParentFd, destinationParentFd, entry, name, times);
                break;
        }
    }

    // Opens an entry already examined by copyEntry and proves it is still the same one. O_NOFOLLOW
    // makes the open fail on a symlink swapped in meanwhile, and O_NONBLOCK keeps a pipe swapped
    // in from blocking the walk.
    UniqueFd openSource(int parentFd, const std::string& name, const std::string& path,
                        const struct stat& seen, int extraFlags) {
        UniqueFd fd;
        {
            // Only the open needs the bracket: permission is checked there, and the worker later
            // reads through the descriptor.
            const SourceAccess access(_hooks);
            fd = UniqueFd(::openat(parentFd, name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extraFlags));
        }
        if (!fd.valid()) {
            failErrno("open it", path);
        }
        struct stat now {};
        if (::fstat(fd.get(), &now) != 0) {
            failErrno("read it", path);
        }
        // A name can be given to another file between fstatat and openat; the new file then has
        // another inode or device. Changed contents under the same inode are left to the digest.
        if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino ||
            (now.st_mode & S_IFMT) != (seen.st_mode & S_IFMT)) {
            fail(path, QStringLiteral("it changed while it was being copied"));
        }
        return fd;
    }

    // An existing name makes mkdirat fail, so the copy never merges into a folder that was already
    // there. Mode 0700 lets the owner fill it whatever the signed mode is, and keeps others out
    // meanwhile.
    static UniqueFd createFolder(int parentFd, const std::string& name, const std::string& path) {
        if (::mkdirat(parentFd, name.c_str(), S_IRWXU) != 0) {
            failErrno("create its copy", path);
        }
        UniqueFd fd(
            ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            failErrno("open its copy", path);
        }
        return fd;
    }

    void copyDirectory(int sourceParentFd, int destinationParentFd, const ManifestEntry& entry,
                       const std::string& name, const struct stat& seen,
                       const struct timespec times[2]) {
        // Both descriptors stay open during the recursion, so each level of nesting holds two.
        const UniqueFd source = openSource(sourceParentFd, name, entry.path, seen, O_DIRECTORY);
        const UniqueFd destination = createFolder(destinationParentFd, name, entry.path);
        copyFolder(source.get(), destination.get(), entry.path);
        // Its mode may forbid writing into it, so it is given only once every file inside is.
        _folders.push_back(FolderToFinish{&entry, {times[0], times[1]}});
    }

    void copyFile(int sourceParentFd, int destinationParentFd, const ManifestEntry& entry,
                  const std::string& name, const struct stat& seen,
                  const struct timespec times[2]) {
        // Shared pointers because std::function needs a copyable callable and UniqueFd can only be
        // moved. The files close once the job is destroyed.
        auto source =
            std::make_shared<UniqueFd>(openSource(sourceParentFd, name, entry.path, seen, 0));
        // The copy's budget counted the signed sizes: a source of another size (a file truncated
        // to a huge sparse one, say) is refused before a byte of it is written.
        if (static_cast<std::uint64_t>(seen.st_size) != entry.size) {
            fail(entry.path, QStringLiteral("its contents differ from the signed ones"));
        }
        // O_EXCL refuses a name that already exists. The file stays at 0600 until finishEntry, so
        // nobody else reads bytes whose digest is still unknown.
        auto destination = std::make_shared<UniqueFd>(
            ::openat(destinationParentFd, name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (!destination->valid()) {
            failErrno("create its copy", entry.path);
        }
        // The bytes are copied and hashed on a worker while the walk goes on; both files are
        // opened here, in the thread whose identity reads the source.
        const std::uint64_t size = entry.size;
        const std::array<struct timespec, 2> fileTimes{times[0], times[1]};
        // The entry is captured by reference because the listing outlives the pool, but the times
        // are copied since they live in copyEntry's frame, which is gone by the time the job runs.
        // submit may block here while the queue is full, or throw an earlier job's failure.
        _workers.submit([this, &entry, source, destination, size, fileTimes] {
            // One digest object for each worker thread, reused from file to file without a lock.
            thread_local FileDigest digest;
            // The digest is known only after the bytes are written, so a mismatch leaves the file
            // in place, still 0600 and never reported to the hooks. The pool catches the exception
            // and passes it to the walking thread.
            if (digest.copyWithSha256Hex(source->get(), destination->get(), size, entry.path) !=
                entry.sha256) {
                fail(entry.path, QStringLiteral("its contents differ from the signed ones"));
            }
            // Comes after the last write, which would otherwise move the modification time again.
            finishEntry(destination->get(), entry, fileTimes.data());
            const std::lock_guard lock(_hookMutex);
            _hooks.fileWritten(destination->get());
        });
    }

    void copySymlink(int sourceParentFd, int destinationParentFd, const ManifestEntry& entry,
                     const std::string& name, const struct timespec times[2]) {
        std::string target(PATH_MAX + 1, '\0');
        ssize_t length = 0;
        {
            const SourceAccess access(_hooks);
            length = ::readlinkat(sourceParentFd, name.c_str(), target.data(), target.size());
        }
        if (length < 0) {
            failErrno("read it", entry.path);
        }
        // readlinkat adds no terminator, so the returned length cuts the buffer: a target of 3
        // bytes leaves 3 characters of PATH_MAX + 1.
        target.resize(static_cast<std::size_t>(length));
        if (target != entry.target) {
            fail(entry.path, QStringLiteral("it points elsewhere than the signed target"));
        }
        // The target is the signed one, which openSignedListing already checked to stay inside the
        // bundle.
        if (::symlinkat(entry.target.c_str(), destinationParentFd, name.c_str()) != 0) {
            failErrno("create its copy", entry.path);
        }
        if (::utimensat(destinationParentFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            failErrno("set the times of its copy", entry.path);
        }
    }

    // Sets the mode on the open descriptor because the umask trims the mode given at creation but
    // not one given to fchmod.
    static void finishEntry(int fd, const ManifestEntry& entry, const struct timespec* times) {
        if (::fchmod(fd, entry.mode) != 0 || ::futimens(fd, times) != 0) {
            failErrno("set the mode and times of its copy", entry.path);
        }
    }

    void writeSignatureFile(int folderFd) {
        const UniqueFd file = writeNewFile(folderFd, signatureFileName, _signatureFile, 0644);
        if (!file.valid()) {
            failErrno("write its copy", signatureFilePath);
        }
        {
            // The workers report their files meanwhile: the hooks hear one call at a time.
            const std::lock_guard lock(_hookMutex);
            _hooks.fileWritten(file.get());
        }
        // Written and read by the walking thread alone, so it needs no lock.
        _placedSignature = true;
    }

    struct FolderToFinish {
        const ManifestEntry* entry;
        std::array<struct timespec, 2> times;
    };

    const std::vector<ManifestEntry>& _entries;
    const QByteArray& _signatureFile;
    CopyHooks& _hooks;
    // Parent path to the indexes of its entries in _entries.
    std::map<std::string, std::vector<std::size_t>> _children;
    std::map<std::string, std::size_t> _directories;
    std::vector<FolderToFinish> _folders;
    bool _placedSignature = false;
    // Held around fileWritten only: the source access calls come from the walking thread without
    // it and may overlap a worker's report.
    std::mutex _hookMutex;
    // Last, so that its workers stop before anything they use goes.
    WorkerPool _workers;
};

}  // namespace

// When it throws after the destination folder was made, whatever was written so far stays under
// destinationName, for the caller to deal with.
void copySignedBundle(const QString& source, int destinationParentFd,
                      const std::string& destinationName, const PublicKey& trustedKey,
                      CopyHooks& hooks) {
    try {
        UniqueFd root;
        QByteArray signatureFile;
        {
            const SourceAccess access(hooks);
            root = openBundleRoot(source);
            signatureFile = readSignatureFile(root.get());
        }
        // Declared before copy, so it is destroyed after the workers that refer to its entries
        // have stopped.
        const std::vector<ManifestEntry> entries = openSignedListing(signatureFile, trustedKey);

        struct stat rootStatus {};
        if (::fstat(root.get(), &rootStatus) != 0) {
            failErrno("read it", ".");
        }
        requireRoomForCopy(destinationParentFd, entries, signatureFile.size());
        SignedCopy copy(entries, signatureFile, hooks);
        const UniqueFd destination = [&] {
            if (::mkdirat(destinationParentFd, destinationName.c_str(), S_IRWXU) != 0) {
                failErrno("create the copy's folder", destinationName);
            }
            UniqueFd fd(::openat(destinationParentFd, destinationName.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.valid()) {
                failErrno("open the copy's folder", destinationName);
            }
            return fd;
        }();
        copy.copyFolder(root.get(), destination.get(), std::string());
        copy.finish(destination.get());
        // Stays false when the listing has no such folder: the walk then had no place to write the
        // signature file.
        if (!copy.placedSignature()) {
            throw SignatureError(QStringLiteral("the signature lists no %1 folder to hold it")
                                     .arg(QString::fromUtf8(signatureDirPath)));
        }
        // Applied last, because creating entries in the folder moves its modification time.
        const struct timespec times[2] = {rootStatus.st_atim, rootStatus.st_mtim};
        // Whatever the source folder's mode, the application opens for every user of the machine.
        if (::fchmod(destination.get(), installedBundleMode) != 0 ||
            ::futimens(destination.get(), times) != 0) {
            failErrno("set the mode and times of the copy's folder", destinationName);
        }
    } catch (const SignatureError& error) {
        throw SignatureError(QStringLiteral("Copy of the signed bundle \"%1\" refused: %2")
                                 .arg(source, error.text()));
    } catch (const CopyWriteError& error) {
        throw SignatureError(QStringLiteral("Copy of the signed bundle \"%1\" refused: %2")
                                 .arg(source, error.text()));
    }
}

}  // namespace qm::codesign
