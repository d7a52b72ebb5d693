// Listing a folder by its descriptor: every entry but "." and "..", with its type, from the
// folder's start however often it is listed, and the errno of a descriptor that is no folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/folder_listing.h"
#include "base/unique_fd.h"
#include "support/scratch_folder.h"

namespace qm {
namespace {

std::vector<std::pair<std::string, EntryType>> sorted(const FolderListing& listing) {
    std::vector<std::pair<std::string, EntryType>> entries;
    for (const FolderEntry& entry : listing.entries) {
        entries.emplace_back(entry.name, entry.type);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

class FolderListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir((root.path() + "/sub").c_str(), 0700), 0);
        UniqueFd file(
            ::open((root.path() + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(file.valid());
        ASSERT_EQ(::symlink("file", (root.path() + "/link").c_str()), 0);
        folder = UniqueFd(::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder.valid());
    }

    test::ScratchFolder root;
    UniqueFd folder;
};

TEST_F(FolderListingTest, ListsEveryEntryButTheDotsWithItsType) {
    const FolderListing listing = listFolder(folder.get());

    EXPECT_EQ(listing.error, 0);
    const std::vector<std::pair<std::string, EntryType>> expected{
        {"file", EntryType::regularFile}, {"link", EntryType::other}, {"sub", EntryType::folder}};
    EXPECT_EQ(sorted(listing), expected);
}

// The listing's descriptor shares the folder's position: each listing starts from the start.
TEST_F(FolderListingTest, ListsTheWholeFolderAgainAndLeavesItsDescriptorOpen) {
    const FolderListing first = listFolder(folder.get());
    const FolderListing second = listFolder(folder.get());

    EXPECT_EQ(sorted(second), sorted(first));
    EXPECT_EQ(second.entries.size(), 3u);
    struct stat status {};
    EXPECT_EQ(::fstat(folder.get(), &status), 0);
}

TEST_F(FolderListingTest, ADescriptorOfNoFolderGivesItsError) {
    const UniqueFd file(::open((root.path() + "/file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());

    const FolderListing listing = listFolder(file.get());

    EXPECT_EQ(listing.error, ENOTDIR);
    EXPECT_TRUE(listing.entries.empty());
}

}  // namespace
}  // namespace qm
