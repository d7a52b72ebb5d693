// The removal in a process of its own: it removes the held folder's tree (opening up read-only
// folders), never a folder that took the name meanwhile, keeps the lock on the held folder until
// it ends, and reports what it could not remove.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>

#include "install_transaction/detached_removal.h"

namespace qm::transaction {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class DetachedRemovalTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return root.filePath(relative); }
    static QByteArray native(const QString& path) { return QFile::encodeName(path); }

    // A folder tree with nested and read-only folders, a symlink out of it and many files.
    void makeTree(const QString& folder, int files = 50) {
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/a/b/c")));
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/locked/inner")));
        for (int i = 0; i < files; ++i) {
            QFile file(folder + QStringLiteral("/a/b/file%1").arg(i));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(1000, 'x'));
        }
        QFile outside(path(QStringLiteral("outside")));
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        ASSERT_TRUE(
            QFile::link(path(QStringLiteral("outside")), folder + QStringLiteral("/a/link")));
        ASSERT_EQ(::chmod(native(folder + QStringLiteral("/locked/inner")).constData(), 0500), 0);
        ASSERT_EQ(::chmod(native(folder + QStringLiteral("/locked")).constData(), 0000), 0);
    }

    int openFolder(const QString& folder) {
        const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        opened.push_back(fd);
        return fd;
    }

    void TearDown() override {
        for (const int fd : opened) {
            ::close(fd);
        }
    }

    static std::string waitForOutcome(DetachedRemoval& removal) {
        const std::optional<std::string> outcome = removal.outcome(20s);
        return outcome.value_or("(still running)");
    }

    QTemporaryDir root;
    std::vector<int> opened;
};

TEST_F(DetachedRemovalTest, RemovesTheHeldTreeAndNothingItLinksTo) {
    makeTree(path(QStringLiteral("doomed")));
    DetachedRemoval removal =
        DetachedRemoval::start(openFolder(root.path()), "doomed",
                               openFolder(path(QStringLiteral("doomed"))), "shown/doomed");
    EXPECT_EQ(waitForOutcome(removal), "");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("doomed"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("outside"))));
}

TEST_F(DetachedRemovalTest, AFolderThatTookTheNameIsLeftAlone) {
    makeTree(path(QStringLiteral("held")));
    const int held = openFolder(path(QStringLiteral("held")));
    // The held folder moved away and another one took its name.
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("held")), path(QStringLiteral("moved"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("held/someone-elses"))));
    DetachedRemoval removal =
        DetachedRemoval::start(openFolder(root.path()), "held", held, "shown/held");
    EXPECT_EQ(waitForOutcome(removal), "");
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("held/someone-elses"))));
    EXPECT_TRUE(QDir(path(QStringLiteral("moved")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST_F(DetachedRemovalTest, TheLockOnTheHeldFolderLastsUntilTheRemovalEnds) {
    makeTree(path(QStringLiteral("held")), 3000);
    const int held = openFolder(path(QStringLiteral("held")));
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    DetachedRemoval removal =
        DetachedRemoval::start(openFolder(root.path()), "held", held, "shown/held");
    // The caller lets go of its descriptor at once; the removing process still holds the lock.
    ::close(held);
    opened.erase(std::find(opened.begin(), opened.end(), held));
    const int other = ::open(native(path(QStringLiteral("held"))).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (other >= 0) {
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock was let go early";
        ::close(other);
    }
    EXPECT_EQ(waitForOutcome(removal), "");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("held"))));
}

TEST_F(DetachedRemovalTest, WhatCannotBeRemovedIsReportedWithItsPath) {
    makeTree(path(QStringLiteral("held")));
    const QByteArray pinned = native(path(QStringLiteral("held/a/b")));
    const int fd = ::open(pinned.constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
        if (fd >= 0) {
            ::close(fd);
        }
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    }
    DetachedRemoval removal = DetachedRemoval::start(
        openFolder(root.path()), "held", openFolder(path(QStringLiteral("held"))), "shown/held");
    const std::string outcome = waitForOutcome(removal);
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_THAT(outcome, HasSubstr("Could not remove shown/held/a/b/"));
    EXPECT_THAT(outcome, HasSubstr("Operation not permitted"));
}

}  // namespace
}  // namespace qm::transaction
