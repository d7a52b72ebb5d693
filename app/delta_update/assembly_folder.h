// The folder where an update puts the new bundle together from reused and fetched files.
//
// Contract
// - The folder is created new and private (0700) and the bundle folder inside it; every folder
//   and file is created by this process, so paths below it are used as they are.
// - Files are created empty and private, written through FileWriter, copied by reuse() or moved
//   from an interrupted run's folder by adopt(), and
//   get their signed mode once complete; a file is kept only when its bytes hash to the signed
//   digest. finish() then creates the symlinks, writes the signature file, and gives every
//   folder its signed mode, deepest first.
// - Every kept file's digest is recorded (writtenDigests()), so that a bundle assembled where it is
//   to be installed can be verified without reading it again.
// - Failures throw AssemblyError saying which entry and why (AssemblyDiskError when a system call
//   failed); the caller removes the folder.
#pragma once

#include <sys/stat.h>

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "codesign/manifest_entry.h"

namespace qm::delta {

class AssemblyError : public Error {
public:
    using Error::Error;
};

// A system call on the folder failed (a write to a full disk, say), as opposed to fetched bytes
// that do not hash to their signed digest.
class AssemblyDiskError : public AssemblyError {
public:
    using AssemblyError::AssemblyError;
};

class AssemblyFolder {
public:
    // Creates folder (which must not exist) and the bundle folder bundleName inside it.
    AssemblyFolder(const QString& folder, const QString& bundleName);
    // Creates the bundle folder bundleName in the existing folder parentFd (a staging folder);
    // fileWritten is told of every file once it is complete, still open.
    AssemblyFolder(int parentFd, const QString& bundleName,
                   std::function<void(int fd)> fileWritten);
    AssemblyFolder(const AssemblyFolder&) = delete;
    AssemblyFolder& operator=(const AssemblyFolder&) = delete;

    // Creates the listed folders (parents before children).
    void createFolders(const std::vector<codesign::ManifestEntry>& entries);

    // Copies the installed file at installedPath (relative to the installed bundle folder
    // installedRootFd) to entry's path, hashing it as it is copied. false, with nothing left at
    // the entry's path, when the installed file is not a regular file of size bytes, cannot be
    // read, or does not hash to the entry's digest: it is then to be fetched instead. Also false
    // when stop is set before the copy's last piece.
    bool reuse(int installedRootFd, const std::string& installedPath,
               const codesign::ManifestEntry& entry, qint64 size,
               const std::atomic<bool>* stop = nullptr);

    // Moves the file at entry's path below leftoverRootFd (the bundle folder an interrupted run
    // was assembling) to entry's path here, when it is a regular file of size bytes that hashes
    // to the entry's digest; false, with the file left where it was, otherwise. Also false when
    // stop is set before its last piece is read.
    bool adopt(int leftoverRootFd, const codesign::ManifestEntry& entry, qint64 size,
               const std::atomic<bool>* stop = nullptr);

    // Moves the start of a file an interrupted run was writing (a regular file of fewer than size
    // bytes at entry's path below leftoverRootFd) to entry's path here, for a FileWriter to
    // continue; its length, or 0 when there is none.
    qint64 takePartial(int leftoverRootFd, const codesign::ManifestEntry& entry, qint64 size);

    // A new file written piece by piece; finish() checks its digest and gives it its mode.
    class FileWriter {
    public:
        // written: the bytes of the file already at entry's path (takePartial's), which the
        // writer hashes and continues after; 0 creates the file.
        FileWriter(AssemblyFolder& folder, const codesign::ManifestEntry& entry,
                   qint64 written = 0);
        FileWriter(const FileWriter&) = delete;
        FileWriter& operator=(const FileWriter&) = delete;

        void write(const char* data, qint64 size);
        // Throws AssemblyError when the bytes do not hash to the signed digest.
        void finish();

    private:
        AssemblyFolder& _folder;
        const codesign::ManifestEntry& _entry;
        UniqueFd _file;
        Sha256 _hash;
    };

    // Symlinks, the signature file and the folders' modes; the bundle folder gets 0755.
    void finish(const std::vector<codesign::ManifestEntry>& entries,
                const QByteArray& signatureFile, const std::string& signaturePath);

    // The digest of every file written so far and kept, by path: what it hashed to as it was
    // written, which was its signed digest.
    std::map<std::string, std::string> writtenDigests() const;

private:
    UniqueFd createFile(const std::string& path);
    // Moves the file at path below leftoverRootFd to the same path here, when it is still the
    // one status describes.
    bool moveIn(int leftoverRootFd, const std::string& path, const struct stat& status);
    // Gives a file whose bytes hashed to its signed digest its mode, and records it.
    void completeFile(int fd, const codesign::ManifestEntry& entry);

    UniqueFd _bundle;
    std::function<void(int fd)> _fileWritten;
    mutable std::mutex _writtenMutex;
    std::map<std::string, std::string> _written;
};

}  // namespace qm::delta
