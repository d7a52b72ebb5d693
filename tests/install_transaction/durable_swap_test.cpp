// The order that makes an installation durable, recorded through the transaction's disk seam:
// every staged file's write-back is started, the file system is flushed, then the swap, then the
// applications folder is flushed, and only then may the replaced bundle be deleted. A disk that
// fails any of these leaves the old bundle installed and no staging folder behind.
#include <gmock/gmock.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>

#include "install_transaction/install_transaction.h"
#include "install_transaction/transaction_error.h"
#include "transaction_fixture.h"

namespace qm::transaction::testing {
namespace {

using namespace native::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the file descriptor fd is open on, relative to the staged bundle.
std::string stagedPathOf(int fd) {
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    const std::string full(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::string bundle = std::string(bundleName) + "/";
    const std::size_t at = full.find(bundle);
    return at == std::string::npos ? full : full.substr(at + bundle.size());
}

// Records each step and does it for real, or fails the step named failAt as a disk would.
class RecordingDisk final : public DiskSync {
public:
    std::vector<std::string> steps;
    std::string failAt;
    // Runs when the applications folder is flushed, to look at the folders at that moment.
    std::function<void()> atFolderFlush;

    void startWriteBack(int fd) override {
        steps.push_back("write-back " + stagedPathOf(fd));
        systemDiskSync().startWriteBack(fd);
    }
    void flushStagedTree(int folderFd) override {
        step("flush staged tree");
        systemDiskSync().flushStagedTree(folderFd);
    }
    bool swap(int fromFolderFd, int toFolderFd, const char* name) override {
        step("swap");
        return systemDiskSync().swap(fromFolderFd, toFolderFd, name);
    }
    void flushFolder(int folderFd) override {
        step("flush applications folder");
        if (atFolderFlush) {
            atFolderFlush();
        }
        systemDiskSync().flushFolder(folderFd);
    }

private:
    void step(const std::string& name) {
        steps.push_back(name);
        if (name == failAt) {
            throw TransactionError("Could not flush to the disk: Input/output error");
        }
    }
};

class DurableSwapTest : public TransactionTest {};

TEST_F(DurableSwapTest, StagedFilesReachTheDiskBeforeTheSwapAndTheSwapBeforeAnyDeletion) {
    const auto oldTree = treeOf(installed());
    RecordingDisk disk;
    std::map<std::string, std::string> replacedAtFlush;
    disk.atFolderFlush = [&] {
        const std::vector<std::string> staging = stagingFolders();
        ASSERT_EQ(staging.size(), 1u);
        replacedAtFlush = treeOf(applications() + "/" + staging.front() + "/" + bundleName);
    };
    InstallOptions options;
    options.disk = &disk;

    Installed result = installSignedBundle(_applicationsFd, applications(),
                                           QString::fromStdString(source()), trustedKey(), options);

    // Every file of the bundle, the signature included, was on its way to the disk before the
    // flush; the flush came before the swap, and the folder flush after it.
    const auto flush = std::find(disk.steps.begin(), disk.steps.end(), "flush staged tree");
    ASSERT_NE(flush, disk.steps.end());
    const std::set<std::string> writtenBack(disk.steps.begin(), flush);
    EXPECT_EQ(writtenBack, (std::set<std::string>{
                               "write-back Contents/Info.plist",
                               "write-back Contents/MacOS/quillmere",
                               "write-back Contents/Resources/marker",
                               "write-back Contents/Resources/empty",
                               "write-back Contents/Resources/Deep/er/file",
                               "write-back Contents/_CodeSignature/signature.json",
                           }));
    EXPECT_THAT(std::vector<std::string>(flush, disk.steps.end()),
                ElementsAre("flush staged tree", "swap", "flush applications folder"));
    // The replaced bundle was whole while the swap was flushed: nothing was deleted before.
    EXPECT_EQ(replacedAtFlush, oldTree);
    EXPECT_TRUE(result.replacedOld);
    EXPECT_EQ(readFile(installed() + "/Contents/Resources/marker"), "new");

    result.staging.remove();
    EXPECT_THAT(entriesOf(applications()), ElementsAre("Quillmere.app"));
}

TEST_F(DurableSwapTest, NothingInstalledBeforeIsARenameThatLeavesNothingToDelete) {
    std::filesystem::remove_all(installed());
    RecordingDisk disk;
    InstallOptions options;
    options.disk = &disk;

    Installed result = installSignedBundle(_applicationsFd, applications(),
                                           QString::fromStdString(source()), trustedKey(), options);

    EXPECT_FALSE(result.replacedOld);
    EXPECT_EQ(readFile(installed() + "/Contents/Resources/marker"), "new");
    EXPECT_EQ(std::count(disk.steps.begin(), disk.steps.end(), "flush applications folder"), 1);
    result.staging.remove();
    EXPECT_THAT(entriesOf(applications()), ElementsAre("Quillmere.app"));
}

// A flush started while the staged tree is checked is the one the swap waits for: the tree is
// flushed once, before the swap; and a flush that failed fails the installation before the swap.
class StartedFlushTest : public TransactionTest {
public:
    Installed publishWithStartedFlush(RecordingDisk& disk) {
        StagingFolder staging(_applicationsFd, applications());
        stageVerifiedBundle(staging, QString::fromStdString(source()), trustedKey(), disk);
        staging.startFlush(disk);
        InstallOptions options;
        options.disk = &disk;
        return publishStaged(_applicationsFd, std::move(staging), options);
    }
};

TEST_F(StartedFlushTest, IsWaitedForBeforeTheSwapAndNotRepeated) {
    RecordingDisk disk;

    Installed result = publishWithStartedFlush(disk);

    const auto flush = std::find(disk.steps.begin(), disk.steps.end(), "flush staged tree");
    ASSERT_NE(flush, disk.steps.end());
    EXPECT_THAT(std::vector<std::string>(flush, disk.steps.end()),
                ElementsAre("flush staged tree", "swap", "flush applications folder"));
    EXPECT_EQ(readFile(installed() + "/Contents/Resources/marker"), "new");
    result.staging.remove();
    EXPECT_THAT(entriesOf(applications()), ElementsAre("Quillmere.app"));
}

TEST_F(StartedFlushTest, ThatFailedLeavesTheOldBundleInstalled) {
    const auto before = treeOf(applications());
    RecordingDisk disk;
    disk.failAt = "flush staged tree";

    try {
        publishWithStartedFlush(disk);
        FAIL() << "the installation succeeded";
    } catch (const TransactionError& error) {
        EXPECT_THAT(error.what(), HasSubstr("Input/output error"));
    }

    EXPECT_EQ(std::count(disk.steps.begin(), disk.steps.end(), "swap"), 0);
    EXPECT_EQ(treeOf(applications()), before);
}

// A disk that fails a step: the old bundle stays installed, whole, and no staging folder is left.
class FailingDiskTest : public TransactionTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(FailingDiskTest, LeavesTheOldBundleInstalled) {
    const auto before = treeOf(applications());
    RecordingDisk disk;
    disk.failAt = GetParam();
    InstallOptions options;
    options.disk = &disk;

    try {
        installSignedBundle(_applicationsFd, applications(), QString::fromStdString(source()),
                            trustedKey(), options);
        FAIL() << "the installation succeeded";
    } catch (const TransactionError& error) {
        EXPECT_THAT(error.what(), HasSubstr("Input/output error"));
    }

    EXPECT_EQ(treeOf(applications()), before);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingDiskTest,
                         ::testing::Values("flush staged tree", "swap",
                                           "flush applications folder"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
}  // namespace qm::transaction::testing
