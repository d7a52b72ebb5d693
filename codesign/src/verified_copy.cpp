/*
 * Copies a bundle while scanning it, so the source is read once for both the copy and the check.
 * copyVerifiedBundle hands a VerifiedCopy to the scan, which asks it for a destination for each
 * entry and gets none for those the signature does not list. The bytes written are unproven until
 * checkScannedTree accepts the scanned tree; only then does finish add the signature file and the
 * folders' modes and times. verifyAssembledBundle runs the same check on a bundle already in place
 * and writes nothing.
 */
#include "codesign/verified_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "base/unique_fd.h"
#include "bundle_check.h"
#include "bundle_tree.h"
#include "copied_folder.h"
#include "copy_room.h"
#include "signature_location.h"

namespace qm::codesign {

namespace {

constexpr mode_t installedBundleMode = 0755;

// Trouble on the destination's side is thrown as CopyWriteError, to keep it apart from the
// SignatureError of a refused bundle. The reason comes from errno, so call it straight after the
// failure.
[[noreturn]] void failWrite(const char* what, const std::string& path) {
    throw CopyWriteError(
        QStringLiteral("%1: cannot %2: %3")
            .arg(displayPath(path), QString::fromUtf8(what), QString::fromUtf8(strerror(errno))));
}

void setModeAndTimes(int fd, unsigned mode, const struct timespec* times, const std::string& path) {
    if (::fchmod(fd, mode) != 0 || ::futimens(fd, times) != 0) {
        failWrite("set the mode and times of its copy", path);
    }
}

// Writes the entries the signature lists, as the scan reads them.
class VerifiedCopy final : public ScanCopy {
public:
    // Keeps pointers into the listing, which must outlive this object and not change meanwhile.
    VerifiedCopy(const std::vector<ManifestEntry>& listed, CopyHooks& hooks) : _hooks(hooks) {
        for (const ManifestEntry& entry : listed) {
            _listed.emplace(entry.path, &entry);
        }
    }

    // An invalid descriptor means the entry is not listed and nothing was created. It is no error
    // at this point: judging the tree is left to checkScannedTree.
    UniqueFd folder(int parentFd, const std::string& name, const ManifestEntry& entry,
                    const struct stat& seen) override {
        if (!listedAs(entry)) {
            return UniqueFd();
        }
        // Mode 0700 lets the folder be filled even when its final mode is read-only. A name that
        // already exists fails.
        if (::mkdirat(parentFd, name.c_str(), S_IRWXU) != 0) {
            failWrite("create its copy", entry.path);
        }
        UniqueFd fd(
            ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            failWrite("open its copy", entry.path);
        }
        // Its mode may forbid writing into it, so it is given once everything inside is written.
        _folders.push_back(Folder{entry.path, entry.mode, {seen.st_atim, seen.st_mtim}});
        return fd;
    }

    // Creates the file empty and returns it for the scan to fill. It stays at 0600 until
    // fileWritten sets its mode.
    UniqueFd file(int parentFd, const std::string& name, const ManifestEntry& entry) override {
        if (!listedAs(entry)) {
            return UniqueFd();
        }
        UniqueFd fd(::openat(parentFd, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR));
        if (!fd.valid()) {
            failWrite("create its copy", entry.path);
        }
        return fd;
    }

    void symlink(int parentFd, const std::string& name, const ManifestEntry& entry,
                 const struct stat& seen) override {
        if (!listedAs(entry)) {
            return;
        }
        const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
        // listedAs has just found the target read equal to the signed one, so either could be used
        // here.
        if (::symlinkat(entry.target.c_str(), parentFd, name.c_str()) != 0) {
            failWrite("create its copy", entry.path);
        }
        if (::utimensat(parentFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            failWrite("set the times of its copy", entry.path);
        }
    }

    // Mode and times are set before the hook is told, so the hook receives the file in its final
    // state.
    void fileWritten(int fd, const ManifestEntry& entry, const struct stat& seen) override {
        const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
        setModeAndTimes(fd, entry.mode, times, entry.path);
        _hooks.fileWritten(fd);
    }

    // Once the tree is verified: the signature file, then every folder's signed mode and times,
    // deepest first, then the bundle folder's.
    void finish(int rootFd, const QByteArray& signatureFile, const struct stat& rootSeen) {
        // Goes first, while the folders are still 0700: the final mode of its folder may forbid
        // new files, and adding one later would move that folder's time.
        writeSignatureFile(rootFd, signatureFile);
        // folder() records a parent before the scan can enter it, so "A", "A/B" is finished as
        // "A/B", then "A". The other way round, A's final mode could bar the way to "A/B".
        for (auto folder = _folders.rbegin(); folder != _folders.rend(); ++folder) {
            const UniqueFd fd = openCopiedFolder(rootFd, folder->path);
            if (!fd.valid()) {
                failWrite("open its copy", folder->path);
            }
            setModeAndTimes(fd.get(), folder->mode, folder->times.data(), folder->path);
        }
        // The root comes last, since adding entries to it moved its modification time.
        const struct timespec times[2] = {rootSeen.st_atim, rootSeen.st_mtim};
        // Whatever the source folder's mode, the application opens for every user.
        setModeAndTimes(rootFd, installedBundleMode, times, ".");
    }

private:
    struct Folder {
        std::string path;
        // The mode read from the source; finish applies it only after checkScannedTree has passed.
        unsigned mode;
        std::array<struct timespec, 2> times;
    };

    // Listed with this kind, and for a file this size, for a symlink this target: the digest and
    // mode are checked on the whole tree once it is read.
    bool listedAs(const ManifestEntry& read) const {
        const auto found = _listed.find(read.path);
        if (found == _listed.end() || found->second->kind != read.kind) {
            return false;
        }
        // A folder needs only the matching kind, a symlink also the same target, a file also the
        // same size. A file listed with 100 bytes but read as 120 is therefore never created.
        return read.kind != EntryKind::File
                   ? read.kind != EntryKind::Symlink || found->second->target == read.target
                   : found->second->size == read.size;
    }

    // Needs the signature folder to have been copied; if the signature did not list it, opening it
    // fails here.
    void writeSignatureFile(int rootFd, const QByteArray& text) {
        const UniqueFd folder = openCopiedFolder(rootFd, signatureDirPath);
        if (!folder.valid()) {
            failWrite("open its copy", signatureDirPath);
        }
        const UniqueFd file = writeNewFile(folder.get(), signatureFileName, text, 0644);
        if (!file.valid()) {
            failWrite("write its copy", signatureFilePath);
        }
        _hooks.fileWritten(file.get());
    }

    CopyHooks& _hooks;
    std::map<std::string, const ManifestEntry*> _listed;
    std::vector<Folder> _folders;
};

UniqueFd createCopyRoot(int parentFd, const std::string& name) {
    if (::mkdirat(parentFd, name.c_str(), S_IRWXU) != 0) {
        failWrite("create the copy's folder", name);
    }
    UniqueFd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        failWrite("open the copy's folder", name);
    }
    return fd;
}

}  // namespace

void copyVerifiedBundle(const QString& bundle, const PublicKey& trustedKey, int destinationParentFd,
                        const std::string& destinationName, CopyHooks& hooks) {
    try {
        const UniqueFd root = openBundleRoot(bundle);
        // Read once: the bytes parsed and checked are the same ones finish writes into the copy.
        const QByteArray signatureFile = readSignatureFile(root.get());
        const StoredSignature stored = parseSignatureFile(signatureFile);
        // A bundle from another signer is turned away before anything is created.
        requireSigner(stored, trustedKey);
        struct stat rootSeen {};
        if (::fstat(root.get(), &rootSeen) != 0) {
            throw SignatureError(
                QStringLiteral("cannot read .: %1").arg(QString::fromUtf8(strerror(errno))));
        }
        try {
            requireRoomForCopy(destinationParentFd, stored.entries, signatureFile.size());
        } catch (const SignatureError& shortage) {
            // Lack of room says nothing about the bundle, so it leaves as a write error and skips
            // the refusal text below.
            throw CopyWriteError(shortage.text());
        }
        const UniqueFd destination = createCopyRoot(destinationParentFd, destinationName);
        VerifiedCopy copy(stored.entries, hooks);
        const std::vector<ManifestEntry> tree =
            scanAndCopyBundleTree(root.get(), copy, destination.get());
        // Must stay before finish: a copy that fails the check is left without its signature file
        // and final folder modes.
        checkScannedTree(tree, stored, trustedKey);
        copy.finish(destination.get(), signatureFile, rootSeen);
    } catch (const SignatureError& error) {
        throw SignatureError(refusalText(bundle, error.text()));
    }
}

// The folder is found through parentFd and name; bundle serves only to name it in the error text.
void verifyAssembledBundle(int parentFd, const std::string& name, const QString& bundle,
                           const PublicKey& trustedKey,
                           const std::map<std::string, std::string>& writtenDigests) {
    try {
        const UniqueFd root = openBundleRootAt(parentFd, name);
        const StoredSignature stored = parseSignatureFile(readSignatureFile(root.get()));
        requireSigner(stored, trustedKey);
        checkScannedTree(scanBundleTreeWithDigests(root.get(), writtenDigests), stored, trustedKey);
    } catch (const SignatureError& error) {
        throw SignatureError(refusalText(bundle, error.text()));
    }
}

}  // namespace qm::codesign
