// cleanOldInstallation and elevatedCp through the installation helper in the test variant's
// sandbox: as root the library starts the helper itself; as an ordinary user through the fake
// pkexec, which runs it as root. The helper stages, verifies, swaps and removes the old bundle.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "codesign/public_key.h"
#include "helper_channel.h"
#include "install_transaction/install_transaction.h"
#include "support/file_layout.h"
#include "support/native_reply.h"
#include "support/sandbox_installer.h"
#include "support/scratch_folder.h"
#include "support/unprivileged_probe.h"

extern char** environ;

namespace qm::native::testing {
namespace {

namespace fs = std::filesystem;

using qm::test::ScratchFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* canceledText = "The authorization was canceled by the user";

class AdministratorTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        _applications = freshApplicationsFolder();
        _key = makeSigningKey(_scratch.path(), "team");
        installHelper(_key);
        installFakePkexec(0);
        writeBundle(source(), "new");
    }

    // A fresh root authorization, one reference, handed to the operation.
    static const void* authorization() {
        const NativeReply reply = getAuth();
        EXPECT_EQ(reply.status, 0) << reply.text;
        return reply.authorization();
    }

    // A signed bundle belonging to nobody, as the mount point of a user's image would hold.
    void writeBundle(const std::string& bundle, const std::string& marker) const {
        writeSampleBundle(bundle);
        ::chmod((bundle + "/Contents/MacOS").c_str(), 0755);
        writeFile(bundle + "/Contents/Resources/marker", marker, 0644);
        signBundle(bundle, _key);
        chownTree(bundle, nobodyId);
    }

    std::string bundle() const { return _applications + "/Quillmere.app"; }
    std::string source() const { return _scratch / "mount/Quillmere.app"; }

    ScratchFolder _scratch;
    std::string _applications;
    SigningKey _key;
};

TEST_F(AdministratorTasksTest, CleanOldInstallationRemovesRootsStagingLeftoversOnly) {
    writeBundle(bundle(), "old");
    writeFile(_scratch / "elsewhere/keep", "keep", 0644);
    makeSymlink(_scratch / "elsewhere", _applications + "/Other.app");
    for (const char* leftover :
         {"/.Quillmere.app.qm-staging-AAAAAA", "/.Quillmere.app.qm-staging-BBBBBB"}) {
        writeSampleBundle(_applications + leftover + "/Quillmere.app");
        makeSymlink(_scratch / "elsewhere", _applications + leftover + "/link");
        ::chmod((_applications + leftover + "/Quillmere.app/Contents").c_str(), 0555);
        ::chmod((_applications + leftover).c_str(), 0700);  // as a staging folder is made
    }
    chownTree(_applications + "/.Quillmere.app.qm-staging-BBBBBB", nobodyId);
    const auto installed = ownedTreeOf(bundle());

    const NativeReply reply = cleanOldInstallation(authorization());

    EXPECT_EQ(reply.status, 0) << reply.text;
    // Root's own leftover is gone; nobody's is nobody's to remove.
    EXPECT_THAT(entriesOf(_applications),
                ElementsAre(".Quillmere.app.qm-staging-BBBBBB", "Other.app", "Quillmere.app"));
    EXPECT_EQ(ownedTreeOf(bundle()), installed);
    EXPECT_EQ(readFile(_scratch / "elsewhere/keep"), "keep");
}

// What the applications folder holds under the bundle's name before the installation.
class ElevatedInstallTest : public AdministratorTasksTest,
                            public ::testing::WithParamInterface<const char*> {
protected:
    void layOutOld(const std::string& kind) {
        if (kind == "OldBundle") {
            writeBundle(bundle(), "old");
            writeFile(bundle() + "/Contents/old-only", "old", 0644);
            ::chmod((bundle() + "/Contents").c_str(), 0555);
        } else if (kind == "SymlinkToElsewhere") {
            makeSymlink(_scratch / "elsewhere", bundle());
        }
    }
};

TEST_P(ElevatedInstallTest, ReplacesTheBundleWithARootOwnedVerifiedCopy) {
    writeFile(_scratch / "elsewhere/keep", "keep", 0644);
    layOutOld(GetParam());

    const NativeReply reply = elevatedCopy(authorization(), source(), bundle());

    ASSERT_EQ(reply.status, 0) << reply.text;
    EXPECT_THAT(entriesOf(_applications), ElementsAre("Quillmere.app"));  // no staging left
    EXPECT_FALSE(exists(bundle() + "/Contents/old-only"));
    EXPECT_EQ(readFile(bundle() + "/Contents/Resources/marker"), "new");
    EXPECT_EQ(symlinkTarget(bundle() + "/Contents/Current"), "MacOS");
    EXPECT_THAT(entriesOf(_scratch / "elsewhere"), ElementsAre("keep"));
    // Root owns every file although the user owned the source; modes are as signed.
    std::map<std::string, std::string> expected = ownedTreeOf(source());
    for (auto& [path, description] : expected) {
        description.replace(0, description.find(' '), "0");
    }
    EXPECT_EQ(ownedTreeOf(bundle()), expected);
    for (const auto& entry : fs::recursive_directory_iterator(bundle())) {
        if (entry.is_symlink()) {
            continue;  // a symlink's own mode means nothing
        }
        EXPECT_EQ(modeOf(entry.path()) & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH), 0)
            << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Destinations, ElevatedInstallTest,
                         ::testing::Values("Nothing", "OldBundle", "SymlinkToElsewhere"));

// Failures of the helper's transaction: each leaves the installed bundle exactly as it was and
// no staging folder.
struct FailedInstall {
    const char* name;
    // Prepares the failure; returns the destination to ask for.
    std::function<std::string(const std::string& source, const std::string& bundle)> arrange;
    const char* reason;

    friend void PrintTo(const FailedInstall& c, std::ostream* out) { *out << c.name; }
};

class FailedElevatedInstallTest : public AdministratorTasksTest,
                                  public ::testing::WithParamInterface<FailedInstall> {};

const FailedInstall failedInstalls[] = {
    {"DestinationOtherThanTheFixedOne",
     [](const std::string&, const std::string& bundle) {
         return bundle.substr(0, bundle.rfind('/')) + "/Other.app";
     },
     "refuses the destination"},
    {"DestinationSpelledDifferently",
     [](const std::string&, const std::string& bundle) {
         return bundle.substr(0, bundle.rfind('/')) + "/./Quillmere.app";
     },
     "refuses the destination"},
    {"SourceChangedAfterSigning",
     [](const std::string& source, const std::string& bundle) {
         writeFile(source + "/Contents/MacOS/quillmere", "#!/bin/sh\nevil\n", 0755);
         return bundle;
     },
     "the staged copy was refused"},
    {"SourceSignedByAnotherKey",
     [](const std::string& source, const std::string& bundle) {
         const ScratchFolder keys;
         signBundle(source, makeSigningKey(keys.path(), "other"));
         return bundle;
     },
     "the staged copy was refused"},
    {"SourceHoldsAFifoWhereASignedFileBelongs",
     [](const std::string& source, const std::string& bundle) {
         fs::remove(source + "/Contents/Resources/marker");
         ::mkfifo((source + "/Contents/Resources/marker").c_str(), 0644);
         return bundle;
     },
     "it is a FIFO"},
    {"MissingSource",
     [](const std::string& source, const std::string& bundle) {
         fs::remove_all(source);
         return bundle;
     },
     "no bundle at this path"},
};

TEST_P(FailedElevatedInstallTest, LeavesTheInstalledBundleAsItWas) {
    writeBundle(bundle(), "old");
    const auto before = ownedTreeOf(_applications);
    const std::string destination = GetParam().arrange(source(), bundle());

    const NativeReply reply = elevatedCopy(authorization(), source(), destination);

    EXPECT_EQ(reply.status, 1);
    EXPECT_THAT(reply.text, HasSubstr("Could not install " + source() + " to " + destination));
    EXPECT_THAT(reply.text, HasSubstr(GetParam().reason));
    EXPECT_EQ(ownedTreeOf(_applications), before);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedElevatedInstallTest, ::testing::ValuesIn(failedInstalls),
                         [](const auto& info) { return std::string(info.param.name); });

// The helper's own floor: an older build sent straight to it is refused, whatever the caller
// checked before.
struct BuildCase {
    const char* name;
    const char* installed;  // CFBundleVersion of the installed bundle; nullptr: none
    const char* offered;    // of the bundle sent to the helper; nullptr: none
    bool refused;

    friend void PrintTo(const BuildCase& c, std::ostream* out) { *out << c.name; }
};

const BuildCase buildCases[] = {
    {"OlderBuild", "142", "141", true},
    {"NoBuildOverAnInstalledBuild", "142", nullptr, true},
    {"SameBuild", "142", "142", false},
    {"NewerBuild", "141", "142", false},
    {"NothingToCompareWith", nullptr, "141", false},
};

class VersionFloorTest : public AdministratorTasksTest {
protected:
    static std::string infoPlist(const char* build) {
        return std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>") +
               (build ? std::string("<key>CFBundleVersion</key><string>") + build + "</string>"
                      : std::string()) +
               "</dict></plist>\n";
    }
};

class BuildFloorTest : public VersionFloorTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(BuildFloorTest, OlderBuildsAreRefused) {
    const BuildCase& c = GetParam();
    writeBundle(bundle(), "old");
    writeFile(bundle() + "/Contents/Info.plist", infoPlist(c.installed), 0644);
    writeFile(source() + "/Contents/Info.plist", infoPlist(c.offered), 0644);
    signBundle(source(), _key);
    const auto before = ownedTreeOf(_applications);

    const NativeReply reply = elevatedCopy(authorization(), source(), bundle());

    if (c.refused) {
        EXPECT_EQ(reply.status, 1);
        EXPECT_THAT(reply.text, HasSubstr("refuses an older build"));
        EXPECT_EQ(ownedTreeOf(_applications), before);
    } else {
        EXPECT_EQ(reply.status, 0) << reply.text;
        EXPECT_EQ(readFile(bundle() + "/Contents/Resources/marker"), "new");
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, BuildFloorTest, ::testing::ValuesIn(buildCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The helper records the highest build it installed, root's own file: an older build stays
// refused when the installed bundle no longer says its build.
struct RecordCase {
    const char* name;
    std::function<void(const std::string& infoPlist, const std::string& scratch)> spoil;

    friend void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }
};

const RecordCase recordCases[] = {
    {"InfoPlistRemoved", [](const std::string& plist, const std::string&) { fs::remove(plist); }},
    {"InfoPlistLinkedToAnOlderOne",
     [](const std::string& plist, const std::string& scratch) {
         writeFile(scratch + "/old.plist",
                   "<plist><dict><key>CFBundleVersion</key><string>1</string></dict></plist>",
                   0644);
         fs::remove(plist);
         makeSymlink(scratch + "/old.plist", plist);
     }},
    {"InfoPlistGarbled",
     [](const std::string& plist, const std::string&) { writeFile(plist, "<plist><dict", 0644); }},
    {"BuildNotANumber",
     [](const std::string& plist, const std::string&) {
         writeFile(plist,
                   "<plist><dict><key>CFBundleVersion</key><string>x</string></dict></plist>",
                   0644);
     }},
    {"InfoPlistTooLarge",
     [](const std::string& plist, const std::string&) {
         writeFile(plist, std::string(2 << 20, ' '), 0644);
     }},
};

class BuildRecordTest : public VersionFloorTest {
protected:
    // Installs a bundle of build 142 through the helper, which records it.
    void installBuild142() {
        writeFile(source() + "/Contents/Info.plist", infoPlist("142"), 0644);
        signBundle(source(), _key);
        const NativeReply reply = elevatedCopy(authorization(), source(), bundle());
        ASSERT_EQ(reply.status, 0) << reply.text;
        fs::remove_all(source());
        writeBundle(source(), "older");
        writeFile(source() + "/Contents/Info.plist", infoPlist("141"), 0644);
        signBundle(source(), _key);
    }
};

class SpoiledInfoPlistTest : public BuildRecordTest,
                             public ::testing::WithParamInterface<RecordCase> {};

TEST_P(SpoiledInfoPlistTest, AnOlderBuildIsStillRefused) {
    installBuild142();
    GetParam().spoil(bundle() + "/Contents/Info.plist", _scratch.path());
    const auto before = ownedTreeOf(_applications);

    const NativeReply reply = elevatedCopy(authorization(), source(), bundle());

    EXPECT_EQ(reply.status, 1);
    EXPECT_THAT(reply.text, HasSubstr("the highest build installed on this machine is 142"));
    EXPECT_EQ(ownedTreeOf(_applications), before);
}

INSTANTIATE_TEST_SUITE_P(Spoils, SpoiledInfoPlistTest, ::testing::ValuesIn(recordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuildRecordTest, TheRecordIsRootsOwnAndHoldsTheInstalledBuild) {
    installBuild142();

    EXPECT_EQ(readFile(QM_NB_TEST_BUILD_RECORD), "142\n");
    struct stat status {};
    ASSERT_EQ(::lstat(QM_NB_TEST_BUILD_RECORD, &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(BuildRecordTest, ARecordOthersMayWriteRefusesEveryInstall) {
    installBuild142();
    ::chmod(QM_NB_TEST_BUILD_RECORD, 0666);
    writeFile(source() + "/Contents/Info.plist", infoPlist("143"), 0644);
    signBundle(source(), _key);

    const NativeReply reply = elevatedCopy(authorization(), source(), bundle());

    EXPECT_EQ(reply.status, 1);
    EXPECT_THAT(reply.text, HasSubstr("the build record"));
    EXPECT_EQ(readFile(bundle() + "/Contents/Resources/marker"), "new");
}

// The installer asks for an installation and dies before the answer: the helper gives the
// installation up rather than copying, flushing and swapping for nobody, and ends.
TEST_F(AdministratorTasksTest, AHelperWhoseInstallerIsGoneInstallsNothingAndEnds) {
    writeBundle(bundle(), "old");
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const std::string program = helperBundle() + "/qm-install-helper";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t helper = 0;
    ASSERT_EQ(::posix_spawn(&helper, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    const ReadOutcome hello = readText(ends[0]);
    ASSERT_TRUE(textOf(hello) != nullptr && *textOf(hello) == helperReady);

    // The request is read whole after the channel closed; nothing more ever comes.
    ASSERT_TRUE(writeTexts(ends[0], {requestInstall, source(), bundle()}));
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);

    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(readFile(bundle() + "/Contents/Resources/marker"), "old");
    EXPECT_THAT(entriesOf(_applications), ElementsAre("Quillmere.app"));
}

TEST_F(AdministratorTasksTest, AFullDiskHalfWayThroughTheCopyLeavesTheOldBundle) {
    if (::mount("tmpfs", _applications.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
        GTEST_SKIP() << "a small file system cannot be mounted here";
    }
    writeBundle(bundle(), "old");
    writeFile(source() + "/Contents/Resources/large", std::string(1 << 20, 'x'), 0644);
    signBundle(source(), _key);
    const auto before = ownedTreeOf(_applications);

    const NativeReply reply = elevatedCopy(authorization(), source(), bundle());
    const auto after = ownedTreeOf(_applications);
    ::umount2(_applications.c_str(), MNT_DETACH);

    EXPECT_EQ(reply.status, 1);
    EXPECT_THAT(reply.text, HasSubstr("No space left on device"));
    EXPECT_EQ(after, before);
}

// As an ordinary user: one pkexec run starts the helper, which does the whole installation as
// root.
TEST_F(AdministratorTasksTest, AsAUserOnePromptServesTheWholeInstallation) {
    writeBundle(bundle(), "old");
    makeFolder(_applications + "/.Quillmere.app.qm-staging-CCCCCC", 0700);

    const ProbeResult result = runProbeAsNobody({"install", source(), bundle()});

    EXPECT_EQ(result.status, 0) << result.payload;
    EXPECT_EQ(pkexecRuns(), std::vector<std::string>{QM_NB_TEST_HELPER});
    EXPECT_THAT(entriesOf(_applications), ElementsAre("Quillmere.app"));
    EXPECT_EQ(readFile(bundle() + "/Contents/Resources/marker"), "new");
    struct stat status {};
    ASSERT_EQ(::lstat((bundle() + "/Contents/Resources/marker").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
}

// Root reads the source with the rights of the user it installs for: a bundle that user cannot
// read is not installed, and the refusal says no more than the user could see.
TEST_F(AdministratorTasksTest, AsAUserTheSourceIsReadWithTheUsersRights) {
    writeBundle(bundle(), "old");
    const std::string hidden = _scratch / "root-only";
    makeFolder(hidden, 0700);
    fs::rename(source(), hidden + "/Quillmere.app");
    const auto before = ownedTreeOf(_applications);

    const ProbeResult result = runProbeAsNobody({"install", hidden + "/Quillmere.app", bundle()});

    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.payload, HasSubstr("Permission denied"));
    EXPECT_EQ(ownedTreeOf(_applications), before);
}

TEST_F(AdministratorTasksTest, AsAUserARefusedPromptChangesNothing) {
    installFakePkexec(126);
    writeBundle(bundle(), "old");
    const auto before = ownedTreeOf(_applications);

    const ProbeResult result = runProbeAsNobody({"install", source(), bundle()});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.payload, canceledText);
    EXPECT_EQ(pkexecRuns().size(), 1u);
    EXPECT_EQ(ownedTreeOf(_applications), before);
}

// Two installations at once, by two users or two runs of one: the run that ends first removes the
// staging leftovers of the applications folder, and must leave the staging folder of the run
// that is still installing. In-process runs install through installSignedBundle here (their
// check of the staged copy is the moment the other run ends); the helper's run is an elevated
// install whose replaced bundle stays in its staging folder until its authorization ends.
enum class Route { InProcess, Helper };

struct ConcurrentRunsCase {
    const char* name;
    Route running;  // the run that is still installing
    Route ending;   // the run that ends meanwhile and removes leftovers

    friend void PrintTo(const ConcurrentRunsCase& c, std::ostream* out) { *out << c.name; }
};

class ConcurrentRunsTest : public AdministratorTasksTest,
                           public ::testing::WithParamInterface<ConcurrentRunsCase> {
protected:
    static void retain(const void* handle) {
        bridgegen_quillmere_installer_native_arc_increment_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
            handle);
    }

    static void waitForHelpers(int count) {
        for (int i = 0; i < 500 && runningHelpers() != count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(runningHelpers(), count);
    }

    // The other run ends: an in-process run removes its user's leftovers (every one, as root);
    // a helper removes them when its last reference is dropped, and is waited for.
    void endAnotherRun(Route route) const {
        if (route == Route::InProcess) {
            const int fd = ::open(_applications.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            transaction::removeStagingLeftovers(fd, _applications);
            ::close(fd);
            return;
        }
        const int before = runningHelpers();
        EXPECT_EQ(cleanOldInstallation(authorization()).status, 0);
        waitForHelpers(before);
    }

    std::vector<std::string> stagingFolders() const {
        std::vector<std::string> found;
        for (const std::string& name : entriesOf(_applications)) {
            if (name.starts_with(transaction::stagingPrefix)) {
                found.push_back(name);
            }
        }
        return found;
    }
};

TEST_P(ConcurrentRunsTest, TheRunThatEndsLeavesTheOthersStagingFolder) {
    writeBundle(bundle(), "old");
    makeFolder(_applications + "/" + transaction::stagingPrefix + "left01", 0700);

    if (GetParam().running == Route::InProcess) {
        const int fd = ::open(_applications.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        transaction::InstallOptions options;
        options.checkStaged = [&](int) { endAnotherRun(GetParam().ending); };
        try {
            transaction::Installed installed = transaction::installSignedBundle(
                fd, _applications, QString::fromStdString(source()),
                codesign::PublicKey::load(QString::fromStdString(_key.publicKey)), options);
            installed.staging.remove();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        ::close(fd);
    } else {
        const NativeReply auth = getAuth();
        ASSERT_EQ(auth.status, 0) << auth.text;
        retain(auth.authorization());  // the install drops one; the run goes on with the other
        const NativeReply copied = elevatedCopy(auth.authorization(), source(), bundle());
        ASSERT_EQ(copied.status, 0) << copied.text;

        endAnotherRun(GetParam().ending);
        EXPECT_EQ(stagingFolders().size(), 1u) << "the helper's staging folder was taken";

        EXPECT_EQ(cleanOldInstallation(auth.authorization()).status, 0);
        waitForHelpers(0);
    }

    EXPECT_THAT(entriesOf(_applications), ElementsAre("Quillmere.app"));
    EXPECT_EQ(readFile(bundle() + "/Contents/Resources/marker"), "new");
}

const ConcurrentRunsCase concurrentRunsCases[] = {
    {"InProcessInstallWhileAnotherInProcessRunEnds", Route::InProcess, Route::InProcess},
    {"InProcessInstallWhileAHelperEnds", Route::InProcess, Route::Helper},
    {"HelperInstallWhileAnInProcessRunEnds", Route::Helper, Route::InProcess},
    {"HelperInstallWhileAnotherHelperEnds", Route::Helper, Route::Helper},
};

INSTANTIATE_TEST_SUITE_P(Runs, ConcurrentRunsTest, ::testing::ValuesIn(concurrentRunsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::native::testing
