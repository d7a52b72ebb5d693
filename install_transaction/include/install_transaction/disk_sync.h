// The file-system steps whose order makes an installation durable: the staged bundle reaches the
// disk before the swap publishes it, and the swap reaches the disk before the replaced bundle's
// files are deleted. One small interface, so that a test can record the order and make a step
// fail.
#pragma once

namespace qm::transaction {

class DiskSync {
public:
    virtual ~DiskSync() = default;

    // Starts writing fd's data to the disk without waiting for it, so that little is left to wait
    // for at the flush. A hint: it never fails.
    virtual void startWriteBack(int fd) = 0;
    // Returns once everything below folderFd is on the disk: every file's data and every
    // folder's entries, folderFd's own included. What else was written on that file system (a
    // downloaded image, other programs' files) is not waited for. Throws TransactionError when the
    // file system reports a failure.
    virtual void flushStagedTree(int folderFd) = 0;
    // Puts the entry `name` of fromFolderFd in place of the entry `name` of toFolderFd in one
    // step: exchanged when the latter exists (true), renamed without replacing anything when it
    // does not (false). Throws TransactionError naming both.
    virtual bool swap(int fromFolderFd, int toFolderFd, const char* name) = 0;
    // Returns once the entries of folderFd (names created, renamed, removed) are on the disk.
    // Throws TransactionError when the file system reports a failure.
    virtual void flushFolder(int folderFd) = 0;
};

// The operating system's steps.
DiskSync& systemDiskSync();

}  // namespace qm::transaction
