#include "staged_tree_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/folder_listing.h"
#include "base/unique_fd.h"
#include "install_transaction/transaction_error.h"

namespace qm::transaction {
namespace {

// fdatasync waits for the disk, not the CPU: a few of them in flight let the drive and the
// journal take the files together (measured by bench/flush: 8 threads take about the time of one
// syncfs of the tree alone, and half of it when 300 MiB of other data is dirty).
constexpr unsigned kFlushThreads = 8;

struct StagedFile {
    size_t folder;  // in StagedTree::folders
    std::string name;
};

struct StagedTree {
    std::vector<UniqueFd> folders;  // parents before children
    std::vector<StagedFile> files;
};

// Lists the folder at folders[index] into tree, and every folder below it.
void listTree(StagedTree& tree, size_t index) {
    const FolderListing listing = listFolder(tree.folders[index].get());
    if (listing.error != 0) {
        failWithErrno("Could not flush to the disk", "the staged bundle", listing.error);
    }
    std::vector<std::string> subfolders;
    for (const FolderEntry& entry : listing.entries) {
        if (entry.type == EntryType::folder) {
            subfolders.push_back(entry.name);
        } else if (entry.type == EntryType::regularFile || entry.type == EntryType::unknown) {
            tree.files.push_back(StagedFile{index, entry.name});
        }
    }
    for (const std::string& name : subfolders) {
        UniqueFd child(::openat(tree.folders[index].get(), name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) {
            failWithErrno("Could not flush to the disk", "the staged bundle", errno);
        }
        tree.folders.push_back(std::move(child));
        listTree(tree, tree.folders.size() - 1);
    }
}

// Flushes a file's data; an entry that turns out to be no regular file has none of its own.
int flushFile(const StagedTree& tree, const StagedFile& file) {
    const UniqueFd fd(::openat(tree.folders[file.folder].get(), file.name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return errno == ELOOP ? 0 : errno;
    }
    if (::fdatasync(fd.get()) != 0 && errno != EINVAL) {
        return errno;
    }
    return 0;
}

}  // namespace

void flushTreeBelow(int folderFd) {
    StagedTree tree;
    tree.folders.emplace_back(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!tree.folders.front().valid()) {
        failWithErrno("Could not flush to the disk", "the staged bundle", errno);
    }
    listTree(tree, 0);

    std::atomic<size_t> next{0};
    std::atomic<int> failure{0};
    const auto work = [&] {
        for (size_t i = next++; i < tree.files.size() && failure.load() == 0; i = next++) {
            if (const int error = flushFile(tree, tree.files[i]); error != 0) {
                int none = 0;
                failure.compare_exchange_strong(none, error);
            }
        }
    };
    std::vector<std::thread> threads;
    const auto count = std::min<size_t>(kFlushThreads, tree.files.size());
    for (size_t i = 1; i < count; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failure.load() != 0) {
        failWithErrno("Could not flush to the disk", "the staged bundle", failure.load());
    }
    // The folders' entries once their files are there, deepest first, the top one last.
    for (auto folder = tree.folders.rbegin(); folder != tree.folders.rend(); ++folder) {
        if (::fsync(folder->get()) != 0) {
            failWithErrno("Could not flush to the disk", "the staged bundle", errno);
        }
    }
}

}  // namespace qm::transaction
