// The flush of a staged tree: every file's data and every folder's entries below a folder made
// durable, by an fdatasync of each file from a few threads at once (begun as each file is written,
// and finished before the swap) and an fsync of each folder, so that nothing else written on the
// file system is waited for. One implementation file per system.
#pragma once

namespace qm::transaction {

// Starts flushing fd's data on a background thread, so that the flush before the swap finds it
// on the disk already and waits for little more than the folders. A hint: fd is duplicated, and
// nothing is done when many files wait already; failures are the flush's to report.
void flushSoon(int fd);

// Returns once every regular file below folderFd has its data on the disk and every folder
// below it, folderFd included, its entries. Symlinks and other entries have nothing of their own
// to flush: their names are in their folder's entries. No symlink is followed. Throws
// TransactionError when the file system reports a failure.
void flushTreeBelow(int folderFd);

}  // namespace qm::transaction
