// The flush of a staged tree walks every folder below the staging folder and flushes each file,
// without following a symlink or blocking on an entry that is no regular file: a tree holding
// such entries is flushed, and its files are left as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "install_transaction/transaction_error.h"
#include "staged_tree_flush.h"
#include "support/scratch_folder.h"

namespace qm::transaction::testing {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

TEST(StagedTreeFlush, FlushesATreeOfEveryKindOfEntryWithoutFollowingOrBlocking) {
    test::ScratchFolder scratch;
    const fs::path staging = scratch / "staging";
    const fs::path outside = scratch / "outside";
    writeFile(staging / "Quillmere.app/Contents/Info.plist", "plist");
    writeFile(staging / "Quillmere.app/Contents/Resources/Deep/er/file", "deep");
    writeFile(staging / "Quillmere.app/Contents/Resources/empty", "");
    fs::create_directories(outside);
    ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
    // A FIFO in the tree and a symlink to one outside it: opening either for reading would wait
    // for a writer that never comes.
    ASSERT_EQ(::mkfifo((staging / "Quillmere.app/Contents/Resources/fifo").c_str(), 0600), 0);
    fs::create_symlink(outside / "fifo", staging / "Quillmere.app/Contents/Resources/link");
    fs::create_directory_symlink(outside, staging / "Quillmere.app/Contents/Outside");
    const int folder = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    auto flushed = std::async(std::launch::async, [folder] { flushTreeBelow(folder); });
    ASSERT_EQ(flushed.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the flush blocked on an entry that is no regular file";
    EXPECT_NO_THROW(flushed.get());
    ::close(folder);
    std::ifstream deep(staging / "Quillmere.app/Contents/Resources/Deep/er/file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(deep), {}), "deep");
}

TEST(StagedTreeFlush, WhatIsNoFolderFailsTheFlush) {
    test::ScratchFolder scratch;
    const fs::path staging = scratch / "staging";
    writeFile(staging / "Quillmere.app/Contents/Info.plist", "plist");
    const int folder = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const int notAFolder =
        ::open((staging / "Quillmere.app/Contents/Info.plist").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(notAFolder, 0);

    EXPECT_THROW(flushTreeBelow(notAFolder), TransactionError);
    ::close(notAFolder);
    ::close(folder);
}

}  // namespace
}  // namespace qm::transaction::testing
