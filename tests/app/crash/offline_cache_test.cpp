// Events that found no server wait in the cache folder and go first at the next start; what the
// server refuses for good is dropped; the folder stays bounded and only ours is ever sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <chrono>
#include <csignal>
#include <future>

#include "child_process.h"
#include "crash/offline_cache.h"
#include "reporter_fixture.h"
#include "sentry_event_fields.h"

namespace qm::crash::testing {
namespace {

namespace fields = qm::sentry_event;

// Without QDir::System the list leaves out FIFOs and broken symlinks, so a count of envelopes here
// is a count of entries that lead to regular files.
QStringList envelopesIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.envelope")}, QDir::Files, QDir::Name);
}

// The Hidden and System filters add dot files, FIFOs and broken symlinks. An empty result
// therefore also shows that no half-written or temporary file stayed behind, which envelopesIn
// cannot show. Subfolders are not listed.
QStringList everythingIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Sixteen digits, a dash and 32 hexadecimal digits, the same shape as the envelope names the tests
// below write by hand. A cache that looked into the wrong folder would find something there to
// remove or send, and the comparison of the trees would show it.
const QString junkEnvelopeName =
    QStringLiteral("0000000000000001-0123456789abcdef0123456789abcdef.envelope");

// A failed assertion here ends only this helper, not the test that called it; the test is still
// marked as failed. The bytes reach the file at the latest when the QFile is destroyed at the end.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Every entry below folder (symlinks not followed) with its content, or its kind.
QMap<QString, QByteArray> treeOf(const QString& folder) {
    // Keyed by relative path and sorted by it, so two snapshots compare equal whatever order the
    // iterator visits the entries in.
    QMap<QString, QByteArray> tree;
    QDirIterator entries(folder,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry = entries.nextFileInfo();
        QByteArray description = "file";
        // Asked before isDir(), which looks through a link: a symlink to a folder would otherwise
        // be described as "folder" and a changed target would go unnoticed.
        if (entry.isSymLink()) {
            description = "-> " + QFile::encodeName(entry.symLinkTarget());
        } else if (entry.isDir()) {
            description = "folder";
        } else {
            QFile file(entry.filePath());
            // A file that cannot be opened keeps the plain description "file", so it still counts
            // as an entry in the comparison.
            if (file.open(QIODevice::ReadOnly)) {
                description = file.readAll();
            }
        }
        tree.insert(QDir(folder).relativeFilePath(entry.filePath()), description);
    }
    return tree;
}

// Keeps the order of the events, so a test can check the order of arrival. Tests in which several
// stored envelopes are sent sort the result first, because transfers may overlap.
QStringList messagesOf(const QList<QJsonObject>& events) {
    QStringList messages;
    for (const QJsonObject& event : events) {
        messages.append(fields::messageText(event));
    }
    return messages;
}

// Simulates several runs of the program inside one test. The sink and the temporary folder belong
// to the fixture and outlive a restart, so what one run stores is what the next one finds.
class OfflineCacheTest : public ReporterTest {
protected:
    // Captures the messages one after the other while the sink is down, each failing (and
    // stored) before the next.
    void captureOffline(const QStringList& messages) {
        startReporter();
        // Read before the stop and given back to start() below: the reporter's DSN holds this
        // port, and the sink has to return at the same address for the stored envelopes to be
        // deliverable.
        const quint16 port = sink.port();
        sink.stop();
        for (const QString& message : messages) {
            captureMessage(message);
            // The result is not checked, since the server is down on purpose. Waiting here, per
            // message, makes the order of storing equal the order of capturing.
            flush(2000);
        }
        sink.start(port);
    }

    // Begins a new run, as the next start of the installer.
    void restart() {
        // The reset ends the old run before the new one opens the folder. The DSN and the cache
        // folder are the same as before, so the new run takes over the stored envelopes.
        resetForTesting();
        startReporter();
    }
};

TEST_F(OfflineCacheTest, AnEventThatFoundNoServerArrivesOnceAtTheNextStart) {
    captureOffline({QStringLiteral("offline")});
    EXPECT_EQ(envelopesIn(cacheDirectory()).size(), 1);
    EXPECT_TRUE(sink.requests().isEmpty());

    restart();
    captureMessage(QStringLiteral("new"));
    // The sink's count runs on across restarts: 2 is the stored event plus the new one, and the
    // third start below waits for 3.
    ASSERT_TRUE(sink.waitForEvents(2, 5000));
    // An event can be at the sink before the reporter has dealt with the answer to it, so the
    // folder is looked at only after the flush.
    EXPECT_TRUE(flush(2000));
    // Stored envelopes leave before new events.
    EXPECT_EQ(messagesOf(sink.receivedEvents()), (QStringList{"offline", "new"}));
    EXPECT_TRUE(everythingIn(cacheDirectory()).isEmpty());

    // The next start finds nothing stored: the first event to arrive is its own.
    restart();
    captureMessage(QStringLiteral("next start"));
    ASSERT_TRUE(sink.waitForEvents(3, 5000));
    EXPECT_TRUE(flush(2000));
    EXPECT_EQ(messagesOf(sink.receivedEvents()), (QStringList{"offline", "new", "next start"}));
    EXPECT_TRUE(everythingIn(cacheDirectory()).isEmpty());
}

// One answer of the server and whether an event that got it must be in the cache folder
// afterwards. The name becomes part of the test's name, so it has to be unique and made of
// letters, digits and underscores.
struct AnswerCase {
    const char* name;
    SinkAnswer answer;
    bool kept;
};

// Each case runs through both tests below, once with a fresh event and once with an envelope from
// an earlier run, so the two paths have to agree on what is kept.
class ServerAnswer : public OfflineCacheTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ServerAnswer, DecidesWhetherAnEventIsKept) {
    startReporter();
    sink.answerWith(GetParam().answer);
    captureMessage(QStringLiteral("new event"));
    ASSERT_TRUE(sink.waitForRequests(1, 5000));
    // The flush has to succeed for all four answers, also for 429 and 503, where the event ends up
    // in the folder and not on the server.
    EXPECT_TRUE(flush(1000));
    EXPECT_EQ(envelopesIn(cacheDirectory()).size(), GetParam().kept ? 1 : 0);
}

TEST_P(ServerAnswer, DecidesWhetherAStoredEnvelopeIsKept) {
    captureOffline({QStringLiteral("stored")});
    ASSERT_EQ(envelopesIn(cacheDirectory()).size(), 1);
    // Set only after captureOffline, which needs the sink to be down, and before the restart,
    // which begins sending at once.
    sink.answerWith(GetParam().answer);
    restart();
    // No event is captured in this run, so the request can only come from the stored envelope.
    ASSERT_TRUE(sink.waitForRequests(1, 5000));
    EXPECT_TRUE(flush(1000));
    EXPECT_EQ(envelopesIn(cacheDirectory()).size(), GetParam().kept ? 1 : 0);
}

// A 400 would be repeated for the same bytes, so the event is dropped; 429 and 503 describe a
// passing state of the server, so the event is kept for a later try.
INSTANTIATE_TEST_SUITE_P(
    Answer, ServerAnswer,
    ::testing::Values(AnswerCase{"accepted", SinkAnswer::accept(), false},
                      AnswerCase{"bad_request_drops", SinkAnswer::withStatus(400), false},
                      AnswerCase{"rate_limited_keeps", SinkAnswer::rateLimited(1), true},
                      AnswerCase{"unavailable_keeps", SinkAnswer::withStatus(503), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OfflineCacheTest, AFullCacheKeepsTheNewestThirty) {
    QStringList messages;
    for (int i = 1; i <= 35; ++i) {
        // Padded to two digits (m01 to m35), so that sorting the texts gives the order of capture;
        // unpadded, m10 would sort before m2.
        messages.append(QStringLiteral("m%1").arg(i, 2, 10, QChar(u'0')));
    }
    captureOffline(messages);
    EXPECT_EQ(envelopesIn(cacheDirectory()).size(), OfflineCache::maxFiles);

    // An event of the new run is queued after every stored one: once it has arrived and nothing
    // is left to send, whatever the cache sent has arrived too, and an empty folder has nothing
    // left to send again.
    restart();
    captureMessage(QStringLiteral("new"));
    // The 30 envelopes that were kept plus the one new event.
    ASSERT_TRUE(sink.waitForEvents(31, 8000));
    EXPECT_TRUE(flush(2000));
    EXPECT_TRUE(everythingIn(cacheDirectory()).isEmpty())
        << everythingIn(cacheDirectory()).join(u' ').toStdString();
    QStringList arrived = messagesOf(sink.receivedEvents());
    EXPECT_EQ(arrived.count(QStringLiteral("new")), 1);
    arrived.removeOne(QStringLiteral("new"));
    // Stored envelopes may overtake each other on the way, so only the set is compared, not the
    // order of arrival.
    arrived.sort();
    // Of 35 messages the first five, m01 to m05, had to make room; mid(5) is m06 to m35, exactly
    // 30.
    EXPECT_EQ(arrived, messages.mid(5));
}

TEST_F(OfflineCacheTest, CorruptAndForeignFilesAreRemovedAndNeverSent) {
    captureOffline({QStringLiteral("ours")});
    const QString folder = cacheDirectory();
    const auto write = [&folder](const QString& name, const QByteArray& bytes) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // The files below share this id and differ in the leading number, so their names look right
    // and they have to be recognised by content or kind. Only notes.txt is foreign by its name.
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    write(QStringLiteral("0000000000000001-") + id + ".envelope", "not an envelope\n");
    // Well-formed lines, but the header names another DSN than the one the reporter sends to.
    write(QStringLiteral("0000000000000002-") + id + ".envelope",
          "{\"event_id\":\"" + id.toLatin1() +
              "\",\"dsn\":\"http://other@127.0.0.1:1/7\"}\n{\"type\":\"event\"}\n{}\n");
    // The item header promises 999 bytes while only a few follow, as in a file that was cut short.
    write(QStringLiteral("0000000000000003-") + id + ".envelope",
          "{\"event_id\":\"x\"}\n{\"type\":\"event\",\"length\":999}\n{}\n");
    write(QStringLiteral("notes.txt"), "someone else's");
    // A link with an envelope's name. Clearing it away must remove the link itself; the last check
    // of the test makes sure that the target is still there.
    QFile::link(QStringLiteral("/etc/hostname"),
                folder + QStringLiteral("/0000000000000004-") + id + ".envelope");
    QFile unreadable(folder + QStringLiteral("/0000000000000005-") + id + ".envelope");
    ASSERT_TRUE(unreadable.open(QIODevice::WriteOnly));
    unreadable.close();
    // No permission bits at all. The file is also empty, so root, whom the mode does not stop from
    // reading, finds no envelope in it either.
    unreadable.setPermissions(QFileDevice::Permissions());

    restart();
    captureMessage(QStringLiteral("new"));
    ASSERT_TRUE(sink.waitForEvents(2, 5000));
    EXPECT_TRUE(flush(2000));
    // Counts requests and not events, so an attempt to send one of the planted files would show
    // even if the sink took no event from it.
    EXPECT_EQ(sink.requests().size(), 2);
    QStringList arrived = messagesOf(sink.receivedEvents());
    arrived.sort();
    EXPECT_EQ(arrived, (QStringList{"new", "ours"}));
    EXPECT_TRUE(everythingIn(folder).isEmpty()) << everythingIn(folder).join(u' ').toStdString();
    EXPECT_TRUE(QFile::exists(QStringLiteral("/etc/hostname")));
}

TEST_F(OfflineCacheTest, StoredEnvelopesWaitForARateLimit) {
    captureOffline({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    // Applies to the next request only; the ones after it are accepted again.
    sink.answerNextWith(SinkAnswer::rateLimited(1));
    restart();
    // Two go at once; the first is answered 429, so the third waits for the pause to end.
    ASSERT_TRUE(sink.waitForRequests(3, 8000));
    const QList<SinkRequest> requests = sink.requests();
    EXPECT_EQ(requests.at(0).status, 429);
    const qint64 gap = requests.at(0).receivedAt.msecsTo(requests.at(2).receivedAt);
    // The pause is 1000 ms, measured at the sink from the arrival of the first request to that of
    // the third. The 100 ms below that allow for imprecise timing.
    EXPECT_GE(gap, 900) << "sent " << gap << " ms after the 429 that asked for 1 s";
    EXPECT_TRUE(flush(2000));
    // Three were stored and one was answered 429, which leaves two accepted.
    EXPECT_EQ(sink.receivedEvents().size(), 2);
    EXPECT_EQ(envelopesIn(cacheDirectory()).size(), 1);  // the one refused for now
}

TEST_F(OfflineCacheTest, WhatTheExitFlushCouldNotSendIsStored) {
    sink.answerWith(SinkAnswer::stall());
    // A child process is used because the flush under test belongs to the end of a process. The
    // child gets this test's sink and folder, so its leftovers can be inspected and sent from
    // here.
    const ChildEnd end =
        runCrashChild({QStringLiteral("capture-and-quit"), sink.dsn(), cacheDirectory()});
    ASSERT_TRUE(end.finishedInTime);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(envelopesIn(cacheDirectory()).size(), 1);

    // Has to come before the restart, or the stored envelope would meet the stalling answer once
    // more.
    sink.answerWith(SinkAnswer::accept());
    restart();
    // This run captures nothing itself, so the first event is the one the child left in the
    // folder.
    const QJsonObject event = waitForEvent();
    EXPECT_EQ(fields::messageText(event), QStringLiteral("left at exit"));
}

// A cache folder the reporter must not use. prepare arranges the folders below root and returns
// the cache folder to use; elsewhere is another folder of the test's, with files in its
// "sentry" folder that must stay as they are.
struct RefusedFolderCase {
    const char* name;
    // A plain function pointer, so the lambdas of the cases cannot capture anything and get both
    // paths as arguments. It returns the path to hand to the reporter, which need not exist yet.
    QString (*prepare)(const QString& root, const QString& elsewhere);
    // Text that must occur in the reporter's diagnostics, so that a folder refused for a different
    // reason does not pass.
    const char* reason;
    bool needsRoot;
};

class RefusedFolder : public OfflineCacheTest,
                      public ::testing::WithParamInterface<RefusedFolderCase> {};

// Global because a Qt message handler is a plain function without a context argument. The test
// clears it before each use, since it would otherwise still hold the messages of the previous
// case.
QStringList diagnostics;

void keepDiagnostic(QtMsgType, const QMessageLogContext&, const QString& message) {
    diagnostics.append(message);
}

// Gives path the wanted owner and mode; owner is used as the group id as well. An owner other than
// the current user takes root, hence needsRoot in the cases that pass 65534.
void makeFolderOf(const QString& path, QFile::Permissions mode, uid_t owner) {
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    // Set explicitly because the mode after mkpath depends on the umask: with umask 022 a new
    // folder gets 0755, and the case that expects "mode 0777" would not be the one tested.
    QFile::setPermissions(path, mode);
}

// All nine permission bits, that is 0777, the value the expected reason of the open folder quotes.
constexpr auto everyoneRwx = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                             QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                             QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

TEST_P(RefusedFolder, IsNotedAndTheReporterWorksWithoutIt) {
    if (GetParam().needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    const QString root = cacheRoot.path();
    const QString elsewhere = cacheRoot.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/sentry")));
    writeFile(elsewhere + QStringLiteral("/sentry/notes.txt"), "someone else's");
    writeFile(elsewhere + QStringLiteral("/sentry/") + junkEnvelopeName, "not an envelope\n");
    const QString folder = GetParam().prepare(root, elsewhere);
    // Taken after prepare, so the folders and links of the case itself belong to the expected
    // state, and before the start, so anything the reporter does to them shows up.
    const QMap<QString, QByteArray> before = treeOf(root);

    diagnostics.clear();
    // Installed around start() only: the refusal has to be noted while the reporter starts, not
    // when it first wants to store something.
    const QtMessageHandler previous = qInstallMessageHandler(&keepDiagnostic);
    const QString dsn = sink.dsn();
    // Calls start() directly because startReporter does not set debug, and the diagnostics are
    // read here.
    start(
        [dsn, folder](Options& options) {
            options.dsn = dsn;
            options.debug = true;
            options.cacheDirectory = folder;
        },
        {});
    qInstallMessageHandler(previous);
    // A refused folder costs only the storing of events; the reporter itself must be on.
    EXPECT_TRUE(isEnabled());
    EXPECT_TRUE(diagnostics.join(u'\n').contains(QStringLiteral("is refused")))
        << diagnostics.join(u'\n').toStdString();
    EXPECT_TRUE(diagnostics.join(u'\n').contains(QString::fromUtf8(GetParam().reason)))
        << diagnostics.join(u'\n').toStdString();

    captureMessage(QStringLiteral("still reported"));
    EXPECT_EQ(fields::messageText(waitForEvent()), QStringLiteral("still reported"));
    sink.stop();
    // With the sink down this event would be stored if there were a cache. Without one it is given
    // up, and the tree must be unchanged.
    captureMessage(QStringLiteral("lost"));
    flush(2000);
    // Nothing was stored anywhere, nothing of elsewhere's removed.
    EXPECT_EQ(treeOf(root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Folder, RefusedFolder,
    ::testing::Values(
        RefusedFolderCase{"symlink",
                          [](const QString& root, const QString& elsewhere) {
                              // Here the cache folder itself is the link, unlike the later cases,
                              // where a folder on the way to it is one.
                              const QString folder = root + QStringLiteral("/sentry");
                              QFile::link(elsewhere + QStringLiteral("/sentry"), folder);
                              return folder;
                          },
                          "symlink", false},
        RefusedFolderCase{
            "another_owner",
            [](const QString& root, const QString&) {
                const QString folder = root + QStringLiteral("/sentry");
                makeFolderOf(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner, 65534);
                return folder;
            },
            "belongs to another user (uid 65534)", true},
        RefusedFolderCase{"not_writable",
                          [](const QString& root, const QString&) {
                              const QString folder = root + QStringLiteral("/sentry");
                              QDir().mkpath(folder);
                              // Mode 0500. The case does not ask for root but runs for root too,
                              // who could write regardless of the mode, so the refusal is expected
                              // there as well.
                              QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
                              return folder;
                          },
                          "not writable", false},
        // Whoever may write to the folder that holds the parent may have swapped the parent.
        RefusedFolderCase{"parent_symlink_in_a_folder_others_may_change",
                          [](const QString& root, const QString& elsewhere) {
                              const QString open = root + QStringLiteral("/open");
                              makeFolderOf(open, everyoneRwx, ::geteuid());
                              // The link belongs to the current user and points to a proper
                              // folder; what rules it out is the folder around it, where anybody
                              // could replace it.
                              QFile::link(elsewhere, open + QStringLiteral("/parent"));
                              return open + QStringLiteral("/parent/sentry");
                          },
                          "may be changed by others (mode 0777)", false},
        RefusedFolderCase{"parent_symlink_of_another_user_in_a_sticky_folder",
                          [](const QString& root, const QString& elsewhere) {
                              const QString sticky = root + QStringLiteral("/sticky");
                              // everyoneRwx has no sticky bit, so the chmod that follows adds it
                              // (01777). In a sticky folder others cannot replace an entry they do
                              // not own, which leaves the owner of the link as the reason to
                              // refuse.
                              makeFolderOf(sticky, everyoneRwx, ::geteuid());
                              ::chmod(QFile::encodeName(sticky).constData(), 01777);
                              // The path of the link itself. It is handed over with lchown, which
                              // changes the link; chown would follow it and change the owner of
                              // elsewhere.
                              const QByteArray link = QFile::encodeName(sticky + "/parent");
                              ::symlink(QFile::encodeName(elsewhere).constData(), link.constData());
                              ::lchown(link.constData(), 65534, 65534);
                              return sticky + QStringLiteral("/parent/sentry");
                          },
                          "is a symlink of another user (uid 65534)", true},
        RefusedFolderCase{"parent_of_another_user",
                          [](const QString& root, const QString&) {
                              const QString theirs = root + QStringLiteral("/theirs");
                              // Mode 0705: others may read and enter but not write, so ownership
                              // alone is the reason for the refusal.
                              makeFolderOf(theirs,
                                           QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther,
                                           65534);
                              return theirs + QStringLiteral("/sentry");
                          },
                          "belongs to another user (uid 65534)", true},
        RefusedFolderCase{"a_file_on_the_way",
                          [](const QString& root, const QString&) {
                              // A regular file where a parent folder is needed, so the missing
                              // folder below it cannot be created.
                              writeFile(root + QStringLiteral("/file"), "");
                              return root + QStringLiteral("/file/sentry");
                          },
                          "is not a folder", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OfflineCacheTest, MissingParentsAreCreatedPrivate) {
    // Neither a nor a/b exists, so the reporter has to create three levels, and the loop checks
    // each of them, not only the last.
    const QString folder = cacheRoot.filePath(QStringLiteral("a/b/sentry"));
    startReporter(sink.dsn(), folder);
    sink.stop();
    captureMessage(QStringLiteral("kept"));
    flush(2000);
    EXPECT_EQ(envelopesIn(folder).size(), 1);
    for (const char* made : {"a", "a/b", "a/b/sentry"}) {
        // Mode 0700. Qt reports the rights of the current user (the User flags) beside those of
        // the owner, so three bits on one's own folder read back as six flags.
        EXPECT_EQ(QFile::permissions(cacheRoot.filePath(QString::fromUtf8(made))),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                      QFile::WriteUser | QFile::ExeUser)
            << made;
    }
}

// A symlink that only this user or root could have placed (as a ~/.cache moved to another disk)
// is followed.
TEST_F(OfflineCacheTest, AParentSymlinkOfTheUsersOwnIsFollowed) {
    const QString target = cacheRoot.filePath(QStringLiteral("other-disk"));
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(QFile::link(target, cacheRoot.filePath(QStringLiteral("parent"))));
    startReporter(sink.dsn(), cacheRoot.filePath(QStringLiteral("parent/sentry")));
    sink.stop();
    captureMessage(QStringLiteral("kept"));
    flush(2000);
    // Looked up by the real path and not through the link, which shows that the envelope landed on
    // the far side of it.
    EXPECT_EQ(envelopesIn(target + QStringLiteral("/sentry")).size(), 1);
}

// Once the reporter holds the folder, replacing its parent by a symlink to another folder
// leads nothing there: what is stored, and what the signal handler writes, goes into the
// folder that was opened, and the other folder's files stay as they are.
class SwappedParent : public OfflineCacheTest {
protected:
    // The base class goes first, as it resets the reporter and starts the sink. The parent folder
    // is not made here: it comes into being when the reporter starts, and a snapshot of elsewhere
    // is kept for the comparison at the end.
    void SetUp() override {
        OfflineCacheTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(elsewhere() + QStringLiteral("/sentry")));
        writeFile(elsewhere() + QStringLiteral("/sentry/notes.txt"), "someone else's");
        writeFile(elsewhere() + QStringLiteral("/sentry/") + junkEnvelopeName, "not an envelope\n");
        _before = treeOf(elsewhere());
    }

    QString parent() const { return cacheRoot.filePath(QStringLiteral("parent")); }
    QString folder() const { return parent() + QStringLiteral("/sentry"); }
    // Where the opened folder is found after the swap. From then on folder() leads into elsewhere,
    // so a reporter that went by the path again would write there.
    QString moved() const { return parent() + QStringLiteral(".moved/sentry"); }
    QString elsewhere() const { return cacheRoot.filePath(QStringLiteral("elsewhere")); }

    QMap<QString, QByteArray> _before;
};

TEST_F(SwappedParent, AnEventStoredAfterwardsGoesIntoTheOpenedFolder) {
    startReporter(sink.dsn(), folder());
    // Order matters: the reporter must have opened the folder before the swap, and the rename has
    // to free the name before the link can take it.
    ASSERT_TRUE(QDir().rename(parent(), parent() + QStringLiteral(".moved")));
    ASSERT_TRUE(QFile::link(elsewhere(), parent()));
    sink.stop();
    captureMessage(QStringLiteral("stored after the swap"));
    flush(2000);

    EXPECT_EQ(envelopesIn(moved()).size(), 1);
    EXPECT_EQ(treeOf(elsewhere()), _before);
}

TEST_F(SwappedParent, TheCrashReportGoesIntoTheOpenedFolder) {
    // The child swaps the folders in its own process and then crashes. It gets elsewhere as the
    // target of the link, and must move the parent to the name that moved() expects.
    const ChildEnd end =
        runCrashChild({QStringLiteral("segfault-after-swap"), sink.dsn(), folder(), elsewhere()});
    ASSERT_TRUE(end.finishedInTime);
    // Writing the report must not swallow the signal: the process still has to end by SIGSEGV and
    // not by a normal exit.
    EXPECT_EQ(end.termSignal, SIGSEGV) << "exit code " << end.exitCode;

    EXPECT_EQ(envelopesIn(moved()).size(), 1);
    EXPECT_EQ(treeOf(elsewhere()), _before);
}

TEST_F(OfflineCacheTest, AFifoNamedLikeAnEnvelopeNeitherHoldsUpTheStartNorIsSent) {
    captureOffline({QStringLiteral("stored")});
    // A plain open of a FIFO for reading blocks until somebody opens it for writing, and nobody
    // does here.
    const QByteArray fifo = QFile::encodeName(cacheDirectory() + u'/' + junkEnvelopeName);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    // The next start, in a child so that a start that hangs cannot hang the test.
    const ChildEnd end =
        runCrashChild({QStringLiteral("capture-and-quit"), sink.dsn(), cacheDirectory()});

    ASSERT_TRUE(end.finishedInTime) << "the start hung on the FIFO";
    EXPECT_EQ(end.exitCode, 0);
    // The envelope stored before and the child's own event; both arriving shows that the FIFO did
    // not keep the rest of the folder from being sent.
    EXPECT_TRUE(sink.waitForEvents(2, 5000));
    QStringList arrived = messagesOf(sink.receivedEvents());
    arrived.sort();
    EXPECT_EQ(arrived, (QStringList{"left at exit", "stored"}));
}

// An envelope replaced by a FIFO between the listing and the reading: the read does not wait
// for a writer.
TEST_F(OfflineCacheTest, AnEnvelopeSwappedForAFifoIsNotWaitedFor) {
    QString why;
    // Uses the cache directly, without a reporter, because the swap has to happen exactly between
    // storedFiles() and read(). If the folder is refused, the result is null and why is shown.
    const std::unique_ptr<OfflineCache> cache = OfflineCache::open(cacheDirectory(), &why);
    ASSERT_TRUE(cache) << why.toStdString();
    ASSERT_TRUE(cache->store(QStringLiteral("0123456789abcdef0123456789abcdef"), "{}\n"));
    const QStringList stored = cache->storedFiles();
    ASSERT_EQ(stored.size(), 1);
    const QByteArray path = QFile::encodeName(cacheDirectory() + u'/' + stored.first());
    // The listing above already holds the name, so read() is given a file that was an envelope
    // when it was listed and is a FIFO now.
    ASSERT_EQ(::unlink(path.constData()), 0);
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);

    // Read on another thread, so that this one can put a limit on the wait.
    auto read = std::async(std::launch::async, [&] { return cache->read(stored.first()); });
    // The reader must be released before FAIL returns: the future of std::async waits for its task
    // when it is destroyed, so a reader still blocked would hang the test there.
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Opening the writing end lets the blocked reader go.
        const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        ::close(writer);
        FAIL() << "reading the FIFO waited for a writer";
    }
    // The name exists but is no regular file, so the result is "nothing" and not an empty
    // envelope.
    EXPECT_FALSE(read.get().has_value());
}

TEST_F(OfflineCacheTest, AFolderWithLooseModeIsMadePrivate) {
    ASSERT_TRUE(QDir().mkpath(cacheDirectory()));
    // Mode 0725: others may read and enter, the group may write. Since the folder is the user's
    // own, the start tightens it to 0700 and does not refuse it.
    QFile::setPermissions(cacheDirectory(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther |
                                                QFile::WriteGroup);
    startReporter();
    EXPECT_EQ(QFile::permissions(cacheDirectory()), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadUser |
                                                        QFile::WriteUser | QFile::ExeUser);
}

// The two environment variables of a case and the path that must follow from them. An empty
// expected path means that there is no default folder.
struct DefaultPathCase {
    const char* name;
    const char* xdgCacheHome;  // nullptr: unset
    const char* home;
    const char* expected;
};

class DefaultCachePath : public ::testing::TestWithParam<DefaultPathCase> {
protected:
    // The environment belongs to the whole process, so the values are put aside before a test
    // changes them and put back afterwards for the tests that follow.
    void SetUp() override {
        _savedXdg = qgetenv("XDG_CACHE_HOME");
        _savedHome = qgetenv("HOME");
    }
    void TearDown() override {
        qputenv("XDG_CACHE_HOME", _savedXdg);
        qputenv("HOME", _savedHome);
    }
    static void set(const char* name, const char* value) {
        // Unset and empty are different states of a variable, so nullptr removes it and does not
        // set it to an empty text.
        if (value == nullptr) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }

private:
    QByteArray _savedXdg;
    QByteArray _savedHome;
};

TEST_P(DefaultCachePath, FollowsTheXdgRules) {
    set("XDG_CACHE_HOME", GetParam().xdgCacheHome);
    set("HOME", GetParam().home);
    EXPECT_EQ(OfflineCache::defaultPath(), QString::fromUtf8(GetParam().expected));
}

// An absolute XDG_CACHE_HOME is used as it is. If it is unset, or relative like "cache", the path
// falls back to .cache below HOME, and with neither variable there is no path.
INSTANTIATE_TEST_SUITE_P(
    Environment, DefaultCachePath,
    ::testing::Values(DefaultPathCase{"xdg", "/x/cache", "/home/u",
                                      "/x/cache/com.quillmere.qminstaller/sentry"},
                      DefaultPathCase{"home_without_xdg", nullptr, "/home/u",
                                      "/home/u/.cache/com.quillmere.qminstaller/sentry"},
                      DefaultPathCase{"relative_xdg_is_ignored", "cache", "/home/u",
                                      "/home/u/.cache/com.quillmere.qminstaller/sentry"},
                      DefaultPathCase{"neither", nullptr, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A file size limit makes every write fail part-way, as a full disk does.
class FullDisk : public OfflineCacheTest {
protected:
    void SetUp() override {
        OfflineCacheTest::SetUp();
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &_saved), 0);
        // A write beyond the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error that the code under test can handle.
        _previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    void TearDown() override {
        // The limit is lifted before the old handler returns; in the other order a write in
        // between could end the test program.
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _previousHandler);
        OfflineCacheTest::TearDown();
    }
    void limitFileSize(rlim_t bytes) {
        // Lowers only the soft limit. The hard one stays as it was, so TearDown can raise the soft
        // limit again without privileges.
        const rlimit limit{bytes, _saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }

    rlimit _saved{};
    void (*_previousHandler)(int) = nullptr;
};

TEST_F(FullDisk, AFailedWriteLeavesNothingAndTheReporterGoesOn) {
    startReporter();
    const quint16 port = sink.port();
    sink.stop();
    // Set after the start, so it only affects what is stored later. An envelope is longer than 64
    // bytes, so its write begins and then fails.
    limitFileSize(64);
    captureMessage(QStringLiteral("does not fit"));
    flush(2000);
    EXPECT_TRUE(everythingIn(cacheDirectory()).isEmpty())
        << everythingIn(cacheDirectory()).join(u' ').toStdString();

    sink.start(port);
    captureMessage(QStringLiteral("after"));
    // The limit is still in force, but it applies to files and not to sockets. As the first event
    // to arrive is "after", the one that did not fit was not sent late.
    EXPECT_EQ(fields::messageText(waitForEvent()), QStringLiteral("after"));
}

}  // namespace
}  // namespace qm::crash::testing
