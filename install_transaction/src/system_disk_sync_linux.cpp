/*
 * Starts write-back, flushes and swaps through direct Linux calls, turning failures of the swap
 * and the flushes into thrown errors; one stateless object serves every caller.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "install_transaction/disk_sync.h"
#include "install_transaction/transaction_error.h"
#include "staged_tree_flush.h"

namespace qm::transaction {

namespace {

class SystemDiskSync final : public DiskSync {
public:
    // Offset 0 with length 0 covers the whole file. This only starts the writing, and its result
    // is ignored because flushStagedTree later waits for the data.
    void startWriteBack(int fd) override { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

    void flushStagedTree(int folderFd) override { flushTreeBelow(folderFd); }

    bool swap(int fromFolderFd, int toFolderFd, const char* name) override {
        if (::renameat2(fromFolderFd, name, toFolderFd, name, RENAME_EXCHANGE) == 0) {
            return true;
        }
        // Nothing to exchange with, so a plain move; a missing source fails here too.
        if (errno == ENOENT &&
            ::renameat2(fromFolderFd, name, toFolderFd, name, RENAME_NOREPLACE) == 0) {
            return false;
        }
        failWithErrno("Could not put the staged copy in place of", name, errno);
    }

    void flushFolder(int folderFd) override {
        if (::fsync(folderFd) != 0) {
            failWithErrno("Could not flush to the disk", "the applications folder", errno);
        }
    }
};

}  // namespace

DiskSync& systemDiskSync() {
    static SystemDiskSync sync;
    return sync;
}

}  // namespace qm::transaction
