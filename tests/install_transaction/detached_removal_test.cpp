// The removal in a process of its own: it removes the held folder's tree (opening up read-only
// folders), never a folder that took the name meanwhile nor one it finds open where it keeps its
// descriptors, keeps the lock on the held folder until it ends, and reports what it could not
// remove.
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "install_transaction/detached_removal.h"

namespace qm::transaction {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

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

    static std::string readToEnd(int fd) {
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Runs removeInChild in a forked child, which writes the removal's outcome to the descriptor
    // it is given and ends; the outcome it wrote, and its exit status in status.
    static std::string outcomeOfChild(const std::function<void(int outcomeFd)>& removeInChild,
                                      int& status) {
        int outcomePipe[2];
        if (::pipe2(outcomePipe, O_CLOEXEC) != 0) {
            return "test setup: no pipe";
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(outcomePipe[0]);
            removeInChild(outcomePipe[1]);
            ::_exit(0);
        }
        ::close(outcomePipe[1]);
        const std::string outcome = child < 0 ? "test setup: no fork" : readToEnd(outcomePipe[0]);
        ::close(outcomePipe[0]);
        status = -1;
        if (child > 0 && ::waitpid(child, &status, 0) != child) {
            status = -1;
        }
        return outcome;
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

// Puts a filter on the calling thread alone that hands each unlinkat of the thread, and of every
// process it forks, to the returned listener, where it waits until the test lets it go on (a
// seccomp user notification). Answers -1, with errno, when the system cannot filter.
int holdUnlinksOfThisThread() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                      SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Waits for the next held unlinkat (true), or until no process is left under the filter (false).
bool nextHeldUnlink(int listener, seccomp_notif& request) {
    for (;;) {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if ((ready.revents & POLLIN) == 0) {
            return false;
        }
        request = {};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) == 0) {
            return true;
        }
        // ENOENT: the caller ended before its call was received.
        if (errno != EINTR && errno != ENOENT) {
            return false;
        }
    }
}

void letGoOn(int listener, const seccomp_notif& request) {
    seccomp_notif_resp response{};
    response.id = request.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

// The removal is started from a thread whose filter holds each of its unlinkat calls, so that it
// stands still at its first one, in the middle of its walk, for as long as the test looks.
TEST_F(DetachedRemovalTest, TheLockOnTheHeldFolderLastsUntilTheRemovalEnds) {
    makeTree(path(QStringLiteral("held")));
    const int parent = openFolder(root.path());
    const int held = openFolder(path(QStringLiteral("held")));
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    int listener = -1;
    int filterError = 0;
    std::optional<DetachedRemoval> removal;
    std::string startError;
    std::thread starter([&] {
        listener = holdUnlinksOfThisThread();
        filterError = errno;
        if (listener < 0) {
            return;
        }
        try {
            removal.emplace(DetachedRemoval::start(parent, "held", held, "shown/held"));
        } catch (const std::exception& error) {
            startError = error.what();
        }
    });
    starter.join();
    if (listener < 0) {
        GTEST_SKIP() << "this system cannot hold a process's system calls: "
                     << std::strerror(filterError);
    }
    ASSERT_TRUE(removal) << startError;
    // The caller lets go of its descriptor at once; the removing process still holds the lock.
    ::close(held);
    opened.erase(std::find(opened.begin(), opened.end(), held));

    // At each of its removals, the last one that of the held folder itself, another open file of
    // the held folder cannot take the lock.
    int removals = 0;
    int lockFreeAt = 0;
    seccomp_notif request{};
    while (nextHeldUnlink(listener, request)) {
        const int other = ::open(native(path(QStringLiteral("held"))).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) == 0) {
            ++lockFreeAt;
        }
        if (other >= 0) {
            ::close(other);
        }
        ++removals;
        letGoOn(listener, request);
    }
    ::close(listener);

    EXPECT_GT(removals, 50) << "the removal ended before removing the tree";
    EXPECT_EQ(lockFreeAt, 0) << "the lock was free at " << lockFreeAt << " of the removal's "
                             << removals << " removals";
    EXPECT_EQ(waitForOutcome(*removal), "");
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

// Root may open any folder, so the mode change that opens up a locked folder is only ever made
// for an ordinary user: the removal runs as one, on that user's tree.
TEST_F(DetachedRemovalTest, AnOrdinaryUsersLockedFoldersAreOpenedUp) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the removal as another user";
    }
    constexpr uid_t nobody = 65534;
    makeTree(path(QStringLiteral("doomed")));
    ASSERT_EQ(::chown(native(root.path()).constData(), nobody, nobody), 0);
    QDirIterator it(root.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        ASSERT_EQ(::lchown(native(it.next()).constData(), nobody, nobody), 0);
    }
    const QByteArray parent = native(root.path());
    const QByteArray held = native(path(QStringLiteral("doomed")));
    int status = 0;
    const std::string outcome = outcomeOfChild(
        [&](int outcomeFd) {
            std::string text = "test setup: could not become nobody";
            if (::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
                ::setresuid(nobody, nobody, nobody) == 0) {
                try {
                    DetachedRemoval removal = DetachedRemoval::start(
                        ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "doomed",
                        ::open(held.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                        "shown/doomed");
                    text = waitForOutcome(removal);
                } catch (const std::exception& error) {
                    text = std::string("threw: ") + error.what();
                }
            }
            (void)!::write(outcomeFd, text.data(), text.size());
        },
        status);
    ASSERT_NE(status, -1) << outcome;

    EXPECT_EQ(outcome, "");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("doomed"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("outside"))));
}

// A removal started with few descriptors left under RLIMIT_NOFILE, while folders that are not
// its own are open at 3, 4 or 5, where the removing process puts the descriptors it keeps.
struct FewDescriptorsCase {
    const char* name;
    std::vector<int> decoysAt;
    rlim_t limit;
    bool removed;  // else the removal fails before it touches anything

    friend void PrintTo(const FewDescriptorsCase& c, std::ostream* out) { *out << c.name; }
};

const FewDescriptorsCase fewDescriptorsCases[] = {
    // The report pipe takes 6 and 7: nothing is left above 5 to set the three aside.
    {"NoneLeftAbove5", {3, 4, 5}, 8, false},
    {"TwoLeftAbove5", {3, 4, 5}, 10, false},
    // The report pipe takes 3 and 5, around the folder at 4; nothing may be opened above 5.
    {"LimitOf6", {4}, 6, false},
    {"EnoughLeft", {3, 4, 5}, 64, true},
};

class FewDescriptorsTest : public DetachedRemovalTest,
                           public ::testing::WithParamInterface<FewDescriptorsCase> {
protected:
    // The names below folder, with the files' sizes.
    static std::vector<std::string> treeOf(const QString& folder) {
        std::vector<std::string> tree;
        QDirIterator it(folder,
                        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            tree.push_back(QDir(folder).relativeFilePath(it.filePath()).toStdString() + " " +
                           std::to_string(it.fileInfo().size()));
        }
        std::sort(tree.begin(), tree.end());
        return tree;
    }

    // Files only: the removal unlinks them without opening anything, whatever the limit.
    static void makeFiles(const QString& folder) {
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < 5; ++i) {
            QFile file(folder + QStringLiteral("/keep%1").arg(i));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(100, 'k'));
        }
    }

    QString decoy(int fd) const { return path(QStringLiteral("decoy%1").arg(fd)); }

    // Runs in a forked child, which may lower its own limit: lays the descriptors out as the case
    // says, starts the removal of "doomed" and writes its outcome to outcomeFd.
    [[noreturn]] void removeWithFewDescriptors(const FewDescriptorsCase& c, int outcomeFd) const {
        constexpr int parentAt = 100;
        constexpr int heldAt = 101;
        constexpr int outcomeAt = 102;
        constexpr int decoysFrom = 110;  // a decoy for n is opened at decoysFrom + n first
        if (::dup2(outcomeFd, outcomeAt) != outcomeAt) {
            ::_exit(1);
        }
        const auto fail = [](const char* what) {
            const std::string text = std::string("test setup: ") + what;
            (void)!::write(outcomeAt, text.data(), text.size());
            ::_exit(1);
        };
        const auto openAt = [&](const QString& folder, int at) {
            const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::dup2(fd, at) != at) {
                fail("could not open a folder");
            }
            ::close(fd);
        };
        openAt(root.path(), parentAt);
        openAt(path(QStringLiteral("doomed")), heldAt);
        for (const int at : c.decoysAt) {
            openAt(decoy(at), decoysFrom + at);
        }
        ::close_range(3, parentAt - 1, 0);
        ::close_range(outcomeAt + 1, decoysFrom - 1, 0);
        ::close_range(decoysFrom + 10, ~0U, 0);
        for (const int at : c.decoysAt) {
            if (::dup2(decoysFrom + at, at) != at) {
                fail("could not place a decoy");
            }
        }
        ::close_range(decoysFrom, decoysFrom + 9, 0);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = c.limit;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            fail("could not lower the limit");
        }
        std::string outcome;
        try {
            DetachedRemoval removal =
                DetachedRemoval::start(parentAt, "doomed", heldAt, "shown/doomed");
            outcome = waitForOutcome(removal);
        } catch (const std::exception& error) {
            outcome = std::string("threw: ") + error.what();
        }
        (void)!::write(outcomeAt, outcome.data(), outcome.size());
        ::_exit(0);
    }
};

TEST_P(FewDescriptorsTest, NoOtherFolderIsTakenForTheHeldOne) {
    const FewDescriptorsCase& c = GetParam();
    makeTree(path(QStringLiteral("doomed")));
    for (const int at : c.decoysAt) {
        makeFiles(decoy(at));
    }
    const std::vector<std::string> doomedBefore = treeOf(path(QStringLiteral("doomed")));
    std::vector<std::vector<std::string>> decoysBefore;
    for (const int at : c.decoysAt) {
        decoysBefore.push_back(treeOf(decoy(at)));
    }
    int status = 0;
    const std::string outcome =
        outcomeOfChild([&](int outcomeFd) { removeWithFewDescriptors(c, outcomeFd); }, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << outcome;

    for (std::size_t i = 0; i < c.decoysAt.size(); ++i) {
        EXPECT_EQ(treeOf(decoy(c.decoysAt[i])), decoysBefore[i])
            << "the folder at descriptor " << c.decoysAt[i] << " was touched";
    }
    if (c.removed) {
        EXPECT_EQ(outcome, "");
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("doomed"))));
    } else {
        EXPECT_THAT(outcome, StartsWith("Could not start removing shown/doomed: "));
        EXPECT_EQ(treeOf(path(QStringLiteral("doomed"))), doomedBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, FewDescriptorsTest, ::testing::ValuesIn(fewDescriptorsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::transaction
