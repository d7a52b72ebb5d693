// The flush of a staged tree: every file's data and every folder's entries below a folder made
// durable, by an fdatasync of each file from a few threads at once and an fsync of each folder,
// so that nothing else written on the file system is waited for. Issued once the tree is
// complete: fdatasyncs issued while files are still being written (tried: each file's as soon as
// it was written) hold the writes up, the streamed ones with the line, by more than they save.
// One implementation file per system.
#pragma once

namespace qm::transaction {

// Returns once every regular file below folderFd has its data on the disk and every folder
// below it, folderFd included, its entries. Symlinks and other entries have nothing of their own
// to flush: their names are in their folder's entries. No symlink is followed. Throws
// TransactionError when the file system reports a failure.
void flushTreeBelow(int folderFd);

}  // namespace qm::transaction
