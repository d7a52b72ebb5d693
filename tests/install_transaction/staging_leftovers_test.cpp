// Root's removal of the staging folders an interrupted installation left in the applications
// folder: only its own, never a user's folder given the name, and never through a link.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "install_transaction/install_transaction.h"
#include "transaction_fixture.h"

namespace qm::transaction::testing {
namespace {

using namespace native::testing;

// What lies in the applications folder under a staging folder's name.
enum class LeftoverKind { Folder, Link, FolderHoldingRootOwnedFolders };

struct LeftoverCase {
    const char* name;
    uid_t owner;  // 0: the running user (root in these tests)
    LeftoverKind kind;
    mode_t mode;  // of a folder; a staging folder is made 0700
    bool removed;

    friend void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.name; }
};

constexpr uid_t nobody = 65534;
constexpr uid_t anotherUser = 4242;

const LeftoverCase leftoverCases[] = {
    {"OwnFolder", 0, LeftoverKind::Folder, 0700, true},
    {"OwnLink", 0, LeftoverKind::Link, 0700, false},
    {"OwnFolderHoldingRootOwnedFolders", 0, LeftoverKind::FolderHoldingRootOwnedFolders, 0700,
     true},
    // The user's own folders that someone renamed to a staging folder's name.
    {"OwnFolderOfMode0755", 0, LeftoverKind::Folder, 0755, false},
    {"OwnFolderOfMode0500", 0, LeftoverKind::Folder, 0500, false},
    {"OwnFolderOfMode0755HoldingFolders", 0, LeftoverKind::FolderHoldingRootOwnedFolders, 0755,
     false},
    {"UsersFolder", nobody, LeftoverKind::Folder, 0700, false},
    {"UsersLink", nobody, LeftoverKind::Link, 0700, false},
    {"UsersFolderHoldingRootOwnedFolders", nobody, LeftoverKind::FolderHoldingRootOwnedFolders,
     0700, false},
    {"AnotherUsersFolder", anotherUser, LeftoverKind::Folder, 0700, false},
    {"AnotherUsersLink", anotherUser, LeftoverKind::Link, 0700, false},
    {"AnotherUsersFolderHoldingRootOwnedFolders", anotherUser,
     LeftoverKind::FolderHoldingRootOwnedFolders, 0700, false},
};

class LeftoverTest : public TransactionTest, public ::testing::WithParamInterface<LeftoverCase> {};

// Root removes only the staging leftovers it made, its own folders of mode 0700: a user's folder
// named like one, with root-owned folders planted inside, stays whole, so does a folder of root's
// of another mode that was given the name, and a link is never followed.
TEST_P(LeftoverTest, OnlyTheRunningUsersOwnLeftoversAreRemoved) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the leftover another owner";
    }
    const LeftoverCase& c = GetParam();
    const std::string leftover = applications() + "/" + stagingPrefix + "left01";
    writeFile(_scratch / "elsewhere/keep", "keep", 0644);
    switch (c.kind) {
        case LeftoverKind::Folder:
            makeFolder(leftover, c.mode);
            ::chown(leftover.c_str(), c.owner, c.owner);
            break;
        case LeftoverKind::Link:
            makeSymlink(_scratch / "elsewhere", leftover);
            ::lchown(leftover.c_str(), c.owner, c.owner);
            break;
        case LeftoverKind::FolderHoldingRootOwnedFolders:
            writeFile(leftover + "/Quillmere.app/Contents/Resources/marker", "old", 0644);
            ::chmod((leftover + "/Quillmere.app/Contents").c_str(), 0555);
            ::chmod(leftover.c_str(), c.mode);
            ::chown(leftover.c_str(), c.owner, c.owner);  // only the top: root owns what is inside
            break;
    }

    removeStagingLeftovers(_applicationsFd, applications());

    struct stat status {};
    EXPECT_EQ(::lstat(leftover.c_str(), &status) != 0, c.removed);
    if (c.kind == LeftoverKind::FolderHoldingRootOwnedFolders && !c.removed) {
        EXPECT_EQ(readFile(leftover + "/Quillmere.app/Contents/Resources/marker"), "old");
    }
    EXPECT_EQ(readFile(_scratch / "elsewhere/keep"), "keep");
    EXPECT_TRUE(exists(installed()));
}

INSTANTIATE_TEST_SUITE_P(OwnerAndKind, LeftoverTest, ::testing::ValuesIn(leftoverCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::transaction::testing
