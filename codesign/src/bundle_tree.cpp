/*
 * Walks an open bundle folder depth first and turns what it meets into manifest entries sorted by
 * path. The three scan functions at the end share one walker and differ in where digests come
 * from: hashed by workers, looked up in a map, or hashed while the bytes are also written to a
 * copy. An entry is recorded during the walk, but a hashed file gets its digest only afterwards,
 * matched by its position in the list. Each object is looked at first, then opened relative to its
 * parent's descriptor and compared with what was seen.
 */
#include "bundle_tree.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/folder_listing.h"
#include "base/unique_fd.h"
#include "codesign/signature_error.h"
#include "entry_rules.h"
#include "parallel_digests.h"
#include "signature_location.h"

namespace qm::codesign {

namespace {

// Each level keeps one directory descriptor open while its children are read.
constexpr int maxDepth = 256;

QString systemReason(int error) {
    return QString::fromUtf8(strerror(error));
}

// The error number comes in as an argument, so building the message cannot disturb the errno being
// reported.
[[noreturn]] void throwUnreadable(const std::string& path, int error) {
    throw SignatureError(
        QStringLiteral("cannot read %1: %2").arg(displayPath(path), systemReason(error)));
}

// Inode numbers are unique only within one device, so both are compared. The type bits catch an
// inode number that was freed and reused for another kind of object.
bool sameObject(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

std::vector<std::string> directoryNames(int dirFd, const std::string& path) {
    const FolderListing listing = listFolder(dirFd);
    if (listing.error != 0) {
        throwUnreadable(path.empty() ? std::string(".") : path, listing.error);
    }
    std::vector<std::string> names;
    names.reserve(listing.entries.size());
    for (const FolderEntry& entry : listing.entries) {
        names.push_back(entry.name);
    }
    return names;
}

class TreeScanner {
public:
    explicit TreeScanner(ScanCopy* copy = nullptr,
                         const std::map<std::string, std::string>* knownDigests = nullptr)
        : _copy(copy), _knownDigests(knownDigests) {}

    // Good for one call, since the list is moved out at the end. The digest indexes are positions
    // in walk order, so sorting before they are filled in would give files each other's digests.
    std::vector<ManifestEntry> scan(int rootFd, int copyRootFd = -1) {
        scanDirectory(rootFd, std::string(), 0, copyRootFd);
        for (auto& [index, sha256] : _digests.finish()) {
            _entries[index].sha256 = std::move(sha256);
        }
        sortByPath(_entries);
        return std::move(_entries);
    }

private:
    // copyFd: the folder's copy, or -1 when it is not copied.
    void scanDirectory(int dirFd, const std::string& dirPath, int depth, int copyFd) {
        // The bundle folder is depth 0, so folders at depths 0 to 255 are read and one at depth
        // 256 is refused.
        if (depth >= maxDepth) {
            throw SignatureError(QStringLiteral("folders nested deeper than %1 levels at %2")
                                     .arg(maxDepth)
                                     .arg(displayPath(dirPath)));
        }
        const bool isSignatureDir = dirPath == signatureDirPath;
        for (const std::string& name : directoryNames(dirFd, dirPath)) {
            const std::string path = dirPath.empty() ? name : dirPath + '/' + name;
            struct stat st {};
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                throwUnreadable(path, errno);
            }
            // The signature folder itself was added as an entry by its parent's pass; only its
            // content is left out. signature.json holds the signature over the entries, so it
            // cannot be one of them.
            if (isSignatureDir) {
                checkSignatureDirEntry(name, path, st);
                continue;
            }
            requireUtf8(path, "path");
            addEntry(dirFd, name, path, st, depth, copyFd);
        }
    }

    // The signature directory holds signature.json and nothing else.
    static void checkSignatureDirEntry(const std::string& name, const std::string& path,
                                       const struct stat& st) {
        if (name != signatureFileName) {
            throw SignatureError(
                QStringLiteral("extra content in %1/: %2")
                    .arg(QString::fromUtf8(signatureDirPath), QString::fromStdString(name)));
        }
        if (checkedEntryKind(displayPath(path), st) != EntryKind::File) {
            throw SignatureError(QStringLiteral("%1 is not a regular file").arg(displayPath(path)));
        }
    }

    void addEntry(int dirFd, const std::string& name, const std::string& path,
                  const struct stat& st, int depth, int copyFd) {
        ManifestEntry entry;
        entry.path = path;
        entry.kind = checkedEntryKind(displayPath(path), st);
        // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
        // becomes 0644.
        entry.mode = st.st_mode & 07777u;
        switch (entry.kind) {
            case EntryKind::Directory: {
                const UniqueFd child = openChecked(dirFd, name, path, st, O_DIRECTORY);
                const UniqueFd childCopy =
                    copying(copyFd) ? _copy->folder(copyFd, name, entry, st) : UniqueFd();
                // Recorded before descending and after the copy has used it. The return below
                // skips the common push_back, which would otherwise add the moved-from entry a
                // second time.
                _entries.push_back(std::move(entry));
                scanDirectory(child.get(), path, depth + 1,
                              childCopy.valid() ? childCopy.get() : -1);
                return;
            }
            case EntryKind::File: {
                entry.size = static_cast<std::uint64_t>(st.st_size);
                // With known digests the file is never opened. A path missing from the map gets an
                // empty digest, which no real SHA-256 text equals.
                if (_knownDigests) {
                    const auto known = _knownDigests->find(path);
                    entry.sha256 = known == _knownDigests->end() ? std::string() : known->second;
                    break;
                }
                // If a FIFO has taken the file's place since the look, a blocking open would wait
                // for a writer; this way it returns and the comparison refuses it.
                UniqueFd source = openChecked(dirFd, name, path, st, O_NONBLOCK);
                UniqueFd destination =
                    copying(copyFd) ? _copy->file(copyFd, name, entry) : UniqueFd();
                // Hashed (and written) on a worker; the entry gets its digest when the walk has
                // finished.
                if (destination.valid()) {
                    // The size seen earlier is the write limit, so bytes appended since then are
                    // hashed but not written. The callback holds its own copy of the entry,
                    // because the original is moved into the list while the worker may still be
                    // running. The index is the place that push_back will fill.
                    _digests.submitCopy(std::move(source), std::move(destination), entry.size, path,
                                        _entries.size(), [copy = _copy, entry, st](int written) {
                                            copy->fileWritten(written, entry, st);
                                        });
                } else {
                    _digests.submit(std::move(source), path, _entries.size());
                }
                break;
            }
            case EntryKind::Symlink:
                entry.target = linkTarget(dirFd, name, path);
                if (copying(copyFd)) {
                    _copy->symlink(copyFd, name, entry, st);
                }
                break;
        }
        _entries.push_back(std::move(entry));
    }

    // Opens a directory or file seen by fstatat and makes sure it is still that same object.
    static UniqueFd openChecked(int dirFd, const std::string& name, const std::string& path,
                                const struct stat& seen, int extraFlags) {
        UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | extraFlags));
        if (!fd.valid()) {
            throwUnreadable(path, errno);
        }
        struct stat now {};
        if (::fstat(fd.get(), &now) != 0) {
            throwUnreadable(path, errno);
        }
        // The link count and mode are compared too, as checkedEntryKind judged the earlier values:
        // a hard link or permission bit added in between must not slip past its rules.
        if (!sameObject(seen, now) || now.st_nlink != seen.st_nlink ||
            now.st_mode != seen.st_mode) {
            throw SignatureError(
                QStringLiteral("%1 changed while it was being read").arg(displayPath(path)));
        }
        return fd;
    }

    // readlinkat cuts a long target short without an error, so the buffer has one byte to spare.
    // With a PATH_MAX of 4096, a result of 4096 is complete, while 4097 fills the buffer and is
    // refused.
    static std::string linkTarget(int dirFd, const std::string& name, const std::string& path) {
        std::string target(PATH_MAX + 1, '\0');
        const ssize_t size = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
        if (size < 0) {
            throwUnreadable(path, errno);
        }
        if (static_cast<std::size_t>(size) >= target.size()) {
            throw SignatureError(QStringLiteral("symlink %1 has a target longer than PATH_MAX")
                                     .arg(displayPath(path)));
        }
        target.resize(static_cast<std::size_t>(size));
        requireUtf8(target, "symlink target");
        return target;
    }

    // A descriptor of -1 turns copying off for a whole subtree, which is still scanned.
    bool copying(int copyFd) const { return _copy != nullptr && copyFd >= 0; }

    // Not owned; it must outlive the scanner, as workers call it until they stop.
    ScanCopy* _copy;
    const std::map<std::string, std::string>* _knownDigests;
    std::vector<ManifestEntry> _entries;
    ParallelDigests _digests;
};

}  // namespace

std::vector<ManifestEntry> scanBundleTree(int rootFd) {
    return TreeScanner().scan(rootFd);
}

std::vector<ManifestEntry> scanBundleTreeWithDigests(
    int rootFd, const std::map<std::string, std::string>& digests) {
    return TreeScanner(nullptr, &digests).scan(rootFd);
}

std::vector<ManifestEntry> scanAndCopyBundleTree(int rootFd, ScanCopy& copy, int copyRootFd) {
    return TreeScanner(&copy).scan(rootFd, copyRootFd);
}

}  // namespace qm::codesign
