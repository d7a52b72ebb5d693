// The private temporary download folder and the save path, with TMPDIR pointed at a scratch
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/errors.h"
#include "download/download_staging.h"
#include "support/crash_trail.h"
#include "support/outcome.h"

namespace qm {
namespace {

using test::outcomeOf;

// Checks where a download is put: getTempDownloadPath has to return a folder that only this user
// can write, and getSavePath has to add the last piece of the URL to it. Both read the
// environment, so the fixtures change the variables in SetUp, each test prepares the ground before
// it calls, and TearDown puts the old values back. Under a private root the download folder sits
// directly in the root; under a root others may write, it goes one level deeper, in a folder named
// after the user id. Failures are expected as exceptions turned into outcomes, without the marker
// that network errors carry.
class StagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        // A null value records that the variable was not set at all, which TearDown needs to tell
        // apart from a value to restore.
        savedTmpDir = qgetenv("TMPDIR");
        // QTemporaryDir makes its folder with mode 0700, so this root counts as private and the
        // download folder is expected directly below it.
        qputenv("TMPDIR", scratch.path().toUtf8());
        // Only the expected path is worked out here. The folder is not created, so each test
        // decides what stands there before the call.
        folder = scratch.path() + QStringLiteral("/com.quillmere.qminstaller");
    }
    void TearDown() override {
        if (savedTmpDir.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", savedTmpDir);
        }
    }

    // Uses lstat, so a symbolic link would be described itself and not its target. The mask keeps
    // the permission, set-id and sticky bits and drops the file type, so the result compares
    // directly with values such as 0700. A failed lstat is recorded as a test failure and gives 0,
    // since info starts zeroed.
    static mode_t modeOf(const QString& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        return info.st_mode & 07777;
    }

    QTemporaryDir scratch;
    QByteArray savedTmpDir;
    QString folder;
};

TEST_F(StagingTest, MissingFolderIsCreatedPrivate) {
    const auto outcome = outcomeOf(getTempDownloadPath());
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    EXPECT_EQ(*outcome.value, folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(modeOf(folder), mode_t(0700));
}

// Mode 0755 lets others read but not write, and that is enough for the folder to be accepted,
// unlike the 0770 of the refused cases. The second call meets the folder as the first one left it,
// and the file from before must survive both.
TEST_F(StagingTest, ExistingFolderIsReusedWithItsContent) {
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QFile earlier(folder + QStringLiteral("/earlier.dmg"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    for (int call = 0; call < 2; ++call) {
        const auto outcome = outcomeOf(getTempDownloadPath());
        ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    }
    EXPECT_TRUE(earlier.exists());
}

// The signed size chooses the folder before anything is written: with no room for it, the text
// says how much is needed and what the folder has, and nothing is made.
TEST_F(StagingTest, AnImageWithoutRoomIsAGenericErrorThatSaysHowMuchIsNeeded) {
    // 2^60 bytes, 1152921504606846976 in decimal, is more than the volume of a test machine has
    // free, so the call fails without a disk having to be filled. The text must hold this number
    // digit for digit, without grouping or units.
    const qint64 huge = qint64(1) << 60;
    const auto outcome =
        outcomeOf(getSavePath(QStringLiteral("https://example.test/Quillmere.dmg"), huge));
    ASSERT_TRUE(outcome.failure.is<FileSystemError>()) << outcome.failure.text().toStdString();
    EXPECT_FALSE(outcome.failure.text().contains(QString::fromUtf8(networkErrorMarker)));
    EXPECT_TRUE(outcome.failure.text().contains(QStringLiteral("not enough free space")))
        << outcome.failure.text().toStdString();
    EXPECT_TRUE(outcome.failure.text().contains(QString::number(huge)))
        << outcome.failure.text().toStdString();
    EXPECT_TRUE(outcome.failure.text().contains(scratch.path()))
        << outcome.failure.text().toStdString();
    // The scratch folder is the root of the download folder, so an empty one shows that the room
    // was checked before the download folder was made.
    EXPECT_TRUE(QDir(scratch.path()).isEmpty());

    // With room, the same call gives the save path in the folder that has it.
    const auto fits =
        outcomeOf(getSavePath(QStringLiteral("https://example.test/Quillmere.dmg"), 1000));
    ASSERT_FALSE(fits.failure) << fits.failure.text().toStdString();
    EXPECT_EQ(*fits.value, folder + QStringLiteral("/Quillmere.dmg"));
    // The choice lasts for the process; a call without a size lets the next tests look up again.
    outcomeOf(getSavePath(QStringLiteral("https://example.test/Quillmere.dmg")));
}

// Only the last folder of the path may be created. A TMPDIR that names nothing is reported, not
// built, and TearDown later restores the value from before SetUp, whatever the test set here.
TEST_F(StagingTest, MissingTemporaryDirectoryIsAGenericErrorAndIsNotCreated) {
    const QString missingRoot = scratch.path() + QStringLiteral("/not-there");
    qputenv("TMPDIR", missingRoot.toUtf8());
    const auto outcome = outcomeOf(getTempDownloadPath());
    ASSERT_TRUE(outcome.failure.is<FileSystemError>()) << outcome.failure.text().toStdString();
    EXPECT_FALSE(outcome.failure.text().contains(QString::fromUtf8(networkErrorMarker)));
    EXPECT_FALSE(QFileInfo::exists(missingRoot));
}

// Restores TMPDIR and XDG_RUNTIME_DIR after each test.
class TemporaryVariables : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
            saved.append(qgetenv(variable));
        }
    }
    void TearDown() override {
        // Must keep the order of the list in SetUp: the values are matched by position, TMPDIR at
        // 0 and XDG_RUNTIME_DIR at 1.
        const char* variables[] = {"TMPDIR", "XDG_RUNTIME_DIR"};
        for (int i = 0; i < 2; ++i) {
            if (saved[i].isNull()) {
                qunsetenv(variables[i]);
            } else {
                qputenv(variables[i], saved[i]);
            }
        }
    }
    QList<QByteArray> saved;
};

// A variable that names a folder others may write (a shared, sticky folder such as /tmp): what
// another user put under the download folder's name there first changes nothing, since the
// download folder goes into a folder of this user's own there, as in /tmp.
enum class Squat { Nothing, FolderOfAnotherUser, File };

struct SharedRootCase {
    const char* name;
    // The one variable left set during the call, so the shared folder can only be found through
    // it.
    const char* variable;
    Squat squat;
};

// Builds on TemporaryVariables and not on StagingTest, because the test needs a root that others
// may write and has to control both variables.
class SharedTemporaryRoot : public TemporaryVariables,
                            public ::testing::WithParamInterface<SharedRootCase> {};

TEST_P(SharedTemporaryRoot, GetsAFolderOfThisUsersOwn) {
    const SharedRootCase& c = GetParam();
    // Created while the variables still have their original values, since QTemporaryDir itself
    // looks for its place through TMPDIR.
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    // QTemporaryDir gives 0700, which would count as private. The sticky bit with write access for
    // everybody copies the mode of /tmp, where users can add entries but not remove those of
    // others.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString squatted = shared.path() + QStringLiteral("/com.quillmere.qminstaller");
    const QByteArray squattedName = QFile::encodeName(squatted);
    if (c.squat == Squat::FolderOfAnotherUser) {
        // Giving a folder to another user id takes root. The skip comes before the variables are
        // changed, and a skipped case is not counted as a failure.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to make a folder of another user";
        }
        ASSERT_EQ(::mkdir(squattedName.constData(), 0777), 0);
        ASSERT_EQ(::chown(squattedName.constData(), 4242, 4242), 0);
    } else if (c.squat == Squat::File) {
        QFile file(squatted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Both are cleared first, so that a value from the surrounding environment cannot decide the
    // result in place of the variable under test.
    qunsetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv(c.variable, shared.path().toUtf8());

    const auto outcome = outcomeOf(getTempDownloadPath());

    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    // For user id 1000 the result is com.quillmere.qminstaller-1000/com.quillmere.qminstaller
    // below the shared folder. The same path is expected with the plain name free or taken, so the
    // choice depends on the root's mode and not on a collision.
    const QString own =
        shared.path() + QStringLiteral("/com.quillmere.qminstaller-%1").arg(::geteuid());
    EXPECT_EQ(*outcome.value, own + QStringLiteral("/com.quillmere.qminstaller"));
    struct stat info {};
    // The user's own folder is what keeps others out of the shared root, so its owner and exact
    // mode are checked on the entry itself, without following a link.
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, mode_t(0700));
}

INSTANTIATE_TEST_SUITE_P(
    Squats, SharedTemporaryRoot,
    ::testing::Values(SharedRootCase{"TmpdirFree", "TMPDIR", Squat::Nothing},
                      SharedRootCase{"TmpdirTakenByAnotherUser", "TMPDIR",
                                     Squat::FolderOfAnotherUser},
                      SharedRootCase{"TmpdirTakenByAFile", "TMPDIR", Squat::File},
                      SharedRootCase{"RuntimeDirTakenByAnotherUser", "XDG_RUNTIME_DIR",
                                     Squat::FolderOfAnotherUser},
                      SharedRootCase{"RuntimeDirTakenByAFile", "XDG_RUNTIME_DIR", Squat::File}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnsafeFolderCase {
    const char* name;
    // Puts the unsuitable entry at the path where the download folder is expected. A plain
    // function pointer is enough, since the lambdas in the table capture nothing.
    void (*make)(const QString& folder);
    const char* reasonPart;
};

class UnsafeFolders : public StagingTest, public ::testing::WithParamInterface<UnsafeFolderCase> {};

TEST_P(UnsafeFolders, AreRefusedWithAGenericError) {
    GetParam().make(folder);
    const auto outcome = outcomeOf(getTempDownloadPath());
    ASSERT_TRUE(outcome.failure.is<FileSystemError>()) << GetParam().name;
    EXPECT_FALSE(outcome.failure.text().contains(QString::fromUtf8(networkErrorMarker)));
    // The text has to name the refused path as well as the reason, so that a user can find the
    // entry and remove it.
    EXPECT_TRUE(outcome.failure.text().contains(folder));
    EXPECT_TRUE(outcome.failure.text().contains(QString::fromUtf8(GetParam().reasonPart)))
        << outcome.failure.text().toStdString();
}

// The mode is set by chmod because mkdir applies the umask: with a umask of 022, asking for 0770
// would give 0750, which is not group-writable, and the case would test nothing.
void makeFolder(const QString& folder, mode_t mode) {
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
}

// Each entry breaks one rule, so the reason in the text is the one meant. Modes are expected as
// four octal digits, 0770 and 1777. The sticky bit does not excuse the download folder itself,
// though a sticky root is accepted with a folder of the user's own inside.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeFolders,
    ::testing::Values(
        UnsafeFolderCase{"symlinkToAPrivateFolder",
                         [](const QString& folder) {
                             makeFolder(folder + QStringLiteral(".real"), 0700);
                             // The target is private and belongs to this user, so the refusal can
                             // only come from the link itself.
                             ASSERT_TRUE(QFile::link(folder + QStringLiteral(".real"), folder));
                         },
                         "symbolic link"},
        UnsafeFolderCase{"regularFile",
                         [](const QString& folder) {
                             QFile file(folder);
                             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                         },
                         "not a directory"},
        UnsafeFolderCase{"ownedByAnotherUser",
                         [](const QString& folder) {
                             // Mode 0700 rules out a refusal over permissions and leaves the owner
                             // as the only reason.
                             makeFolder(folder, 0700);
                             ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534),
                                       0);
                         },
                         "user id 65534"},
        UnsafeFolderCase{"groupWritable", [](const QString& folder) { makeFolder(folder, 0770); },
                         "mode 0770"},
        UnsafeFolderCase{"worldWritableSticky",
                         [](const QString& folder) { makeFolder(folder, 01777); }, "mode 1777"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SaveNameCase {
    const char* name;
    const char* url;
    const char* fileName;  // nullptr: the URL has no usable name
};

class SavePaths : public StagingTest, public ::testing::WithParamInterface<SaveNameCase> {};

TEST_P(SavePaths, UseTheRawLastPieceOfTheUrl) {
    const SaveNameCase& c = GetParam();
    test::CrashTrail trail;
    const auto outcome = outcomeOf(getSavePath(QString::fromUtf8(c.url)));
    if (c.fileName == nullptr) {
        ASSERT_TRUE(outcome.failure.is<Error>());
        EXPECT_FALSE(outcome.failure.text().contains(QString::fromUtf8(networkErrorMarker)));
        // A breadcrumb is left only once a path has been settled, so a refused URL must add none.
        EXPECT_TRUE(trail.newBreadcrumbs().isEmpty());
        return;
    }
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    const QString expected = folder + u'/' + QString::fromUtf8(c.fileName);
    EXPECT_EQ(*outcome.value, expected);
    // The whole list is compared, so looking up the folder on the way may not leave a breadcrumb
    // of its own.
    EXPECT_EQ(trail.newBreadcrumbs(),
              QStringList{QStringLiteral("Save path determined: ") + expected});
}

// The name is what follows the last slash of the whole URL text, query and fragment included:
// a.dmg?next=/b.dmg gives b.dmg. A URL ending in a slash leaves an empty name, and "." or ".."
// would mean the download folder or its parent, so these three are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavePaths,
    ::testing::Values(
        SaveNameCase{"plain", "https://cdn.example/releases/Quillmere.dmg", "Quillmere.dmg"},
        SaveNameCase{"queryKept", "https://cdn.example/q/Quillmere.dmg?sig=a%2Fb&v=2",
                     "Quillmere.dmg?sig=a%2Fb&v=2"},
        SaveNameCase{"nothingDecoded", "https://cdn.example/Quill%20mere.dmg", "Quill%20mere.dmg"},
        SaveNameCase{"fragmentKept", "https://cdn.example/a.dmg#part", "a.dmg#part"},
        SaveNameCase{"slashInQuerySplitsToo", "https://cdn.example/a.dmg?next=/b.dmg", "b.dmg"},
        SaveNameCase{"endsInSlash", "https://cdn.example/releases/", nullptr},
        SaveNameCase{"dot", "https://cdn.example/releases/.", nullptr},
        SaveNameCase{"dotDot", "https://cdn.example/releases/..", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
