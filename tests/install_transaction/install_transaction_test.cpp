// The install transaction over both routes, with the real native library and installation
// helper of the test variant's sandbox. The sequence runs as the unprivileged user nobody: the
// in-process route when nobody owns the applications folder, the elevated route (through the
// fake pkexec, which runs the helper as root) when root owns it. After every outcome the
// installed bundle is the complete old one or the complete new one, and nothing is left behind.
#include <gmock/gmock.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <filesystem>
#include <map>

#include "codesign/codesign.h"
#include "image_index_builder.h"
#include "image_writer.h"
#include "support/file_layout.h"
#include "support/sandbox_installer.h"
#include "support/scratch_folder.h"
#include "support/unprivileged_probe.h"

namespace qm::install::testing {
namespace {

namespace fs = std::filesystem;
using namespace qm::native::testing;
using qm::test::ScratchFolder;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

enum class Route { InProcess, Elevated };
enum class Fault {
    None,
    DiskFull,
    StagedCopyChanged,
    OldBundleOwnedByRoot,
    PromptRefused,
    DestinationRefused
};

struct TransactionCase {
    const char* name;
    Route route;
    Fault fault;
    const char* installed;            // marker of the bundle installed afterwards: "old" or "new"
    const char* error;                // part of the error, "" for success
    std::vector<const char*> crumbs;  // after "DMG mounted at ..."
    int captures;

    friend void PrintTo(const TransactionCase& c, std::ostream* out) { *out << c.name; }
};

constexpr const char* adminTrue = "User admin status: true";
constexpr const char* adminFalse = "User admin status: false";
constexpr const char* directFailed = "In-process installation failed, trying elevated installation";
constexpr const char* beginning = "Beginning elevated installation";
constexpr const char* completed = "Elevated installation completed";
constexpr const char* opened = "Quillmere app opened";
constexpr const char* deleted = "Temporary directory deleted";
constexpr const char* canceled = "The authorization was canceled by the user";

const TransactionCase transactionCases[] = {
    {"InProcessReplacesTheOldBundle",
     Route::InProcess,
     Fault::None,
     "new",
     "",
     {adminTrue, "Old QuillMere app deleted", "QuillMere app installed", opened, deleted},
     0},
    {"InProcessDiskFullHalfWay",
     Route::InProcess,
     Fault::DiskFull,
     "old",
     "No space left on device",
     {adminTrue, directFailed, beginning, deleted},
     1},
    {"InProcessCannotMoveARootOwnedBundleAndFallsBackToTheHelper",
     Route::InProcess,
     Fault::OldBundleOwnedByRoot,
     "new",
     "",
     {adminTrue, directFailed, beginning, completed, opened, deleted},
     1},
    {"InProcessFailedThenPromptRefused",
     Route::InProcess,
     Fault::PromptRefused,
     "old",
     canceled,
     {adminTrue, directFailed, deleted},
     1},
    {"InProcessFailedThenDestinationRefused",
     Route::InProcess,
     Fault::DestinationRefused,
     "old",
     "refuses the destination",
     {adminTrue, directFailed, beginning, deleted},
     1},
    {"ElevatedReplacesTheOldBundle",
     Route::Elevated,
     Fault::None,
     "new",
     "",
     {adminFalse, beginning, completed, opened, deleted},
     0},
    {"ElevatedDiskFullHalfWay",
     Route::Elevated,
     Fault::DiskFull,
     "old",
     "No space left on device",
     {adminFalse, beginning, deleted},
     0},
    {"ElevatedStagedCopyRefused",
     Route::Elevated,
     Fault::StagedCopyChanged,
     "old",
     "the staged copy was refused",
     {adminFalse, beginning, deleted},
     0},
    {"ElevatedPromptRefused",
     Route::Elevated,
     Fault::PromptRefused,
     "old",
     canceled,
     {adminFalse, deleted},
     0},
    {"ElevatedDestinationRefused",
     Route::Elevated,
     Fault::DestinationRefused,
     "old",
     "refuses the destination",
     {adminFalse, beginning, deleted},
     0},
};

struct ProbeOutput {
    QString download;  // the save path, when the probe downloaded the image
    QString result;
    QStringList crumbs;
    QStringList captures;
};

class TransactionSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        _applications = freshApplicationsFolder();
        _key = makeSigningKey(_scratch.path(), "team");
        installHelper(_key);
        installFakePkexec(0);
        // The installer the sequence trusts, signed by the same key as the helper's bundle.
        writeFile(_scratch / "installer/Quillmere Installer", "installer", 0755);
        signBundle(_scratch / "installer", _key);
        writeBundle(_scratch / "release/Quillmere.app", "new");
        writeFile(_scratch / "release/Quillmere.app/Contents/Resources/large",
                  std::string(512 * 1024, 'x'), 0644);
        signBundle(_scratch / "release/Quillmere.app", _key);
        makeFolder(_scratch / "tmp/com.quillmere.qminstaller", 0700);
        mkimage::writeIsoImage(_scratch / "release", image());
        chownTree(_scratch / "tmp", nobodyId);
        makeFolder(_scratch / "bin", 0755);
    }

    void TearDown() override {
        if (_mounted) {
            ::umount2(_applications.c_str(), MNT_DETACH);
        }
    }

    void writeBundle(const std::string& bundle, const std::string& marker) const {
        writeFile(bundle + "/Contents/Info.plist", "<plist/>\n", 0644);
        writeFile(bundle + "/Contents/MacOS/quillmere", "#!/bin/sh\nexit 0\n", 0755);
        writeFile(bundle + "/Contents/Resources/marker", marker, 0644);
        makeSymlink("MacOS", bundle + "/Contents/Current");
        signBundle(bundle, _key);
    }

    void arrange(Route route, Fault fault) {
        const bool user = route == Route::InProcess;
        switch (fault) {
            case Fault::None:
                break;
            case Fault::DiskFull: {
                const std::string options =
                    std::string("size=256k,mode=0755") + (user ? ",uid=65534,gid=65534" : "");
                _mounted =
                    ::mount("tmpfs", _applications.c_str(), "tmpfs", 0, options.c_str()) == 0;
                break;
            }
            case Fault::StagedCopyChanged:
                installHelper(makeSigningKey(_scratch.path(), "other"));
                break;
            case Fault::OldBundleOwnedByRoot:
                break;
            case Fault::PromptRefused:
                installFakePkexec(126);
                break;
            case Fault::DestinationRefused:
                _applicationsArgument = _applications + "/.";
                break;
        }
        writeBundle(_applications + "/Quillmere.app", "old");
        if (user) {
            chownTree(_applications, nobodyId);
            // The user may write the applications folder but cannot move a bundle root installed
            // before: the in-process route fails at the swap, and the helper takes over.
            if (fault != Fault::None && fault != Fault::DiskFull) {
                chownTree(_applications + "/Quillmere.app", 0);
            }
        }
    }

    ProbeOutput runSequenceAsNobody() const {
        QProcess probe;
        startProbe(probe);
        EXPECT_TRUE(probe.waitForFinished(120000));
        return outputOf(probe);
    }

    void startProbe(QProcess& probe) const {
        probe.setProgram(QStringLiteral(QM_INSTALL_PROBE_PATH));
        probe.setArguments(QStringList{QString::fromStdString(_applicationsArgument),
                                       QString::fromStdString(_scratch / "installer")}
                           << (_streamArguments.isEmpty()
                                   ? QStringList{QString::fromStdString(
                                         _imageArgument.empty() ? image() : _imageArgument)}
                                   : _streamArguments));
        if (_signedSize) {
            probe.setArguments(probe.arguments() << QString::number(*_signedSize));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QM_NATIVE_LIB_DIR"), QStringLiteral(QM_NB_TEST_DEV_DIR));
        environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(_scratch / "tmp"));
        if (_sharedTemporary) {
            environment.remove(QStringLiteral("TMPDIR"));
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        }
        if (!_runtimeFolder.empty()) {
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                               QString::fromStdString(_runtimeFolder));
        }
        environment.insert(QStringLiteral("PATH"), QString::fromStdString(_scratch / "bin") +
                                                       QStringLiteral(":/usr/bin:/bin"));
        probe.setProcessEnvironment(environment);
        probe.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyId) != 0 ||
                ::setuid(nobodyId) != 0) {
                ::_exit(125);
            }
        });
        probe.start();
    }

    static ProbeOutput outputOf(QProcess& probe) {
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        ProbeOutput output;
        for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n')) {
            const QString kind = line.section(QStringLiteral(": "), 0, 0);
            const QString text = line.section(QStringLiteral(": "), 1);
            if (kind == QStringLiteral("download")) {
                output.download = text;
            } else if (kind == QStringLiteral("result") || kind == QStringLiteral("error")) {
                output.result = kind == QStringLiteral("result") ? QString() : text;
            } else if (kind == QStringLiteral("crumb")) {
                output.crumbs.append(text);
            } else if (kind == QStringLiteral("capture")) {
                output.captures.append(text);
            }
        }
        return output;
    }

    std::string image() const { return _scratch / "tmp/com.quillmere.qminstaller/Quillmere.dmg"; }

    ScratchFolder _scratch;
    std::string _applications;
    std::string _applicationsArgument = QM_NB_TEST_APPLICATIONS_DIR;
    std::string _imageArgument;         // instead of image(): a URL the probe downloads first
    QStringList _streamArguments;       // instead of either: the signed image the probe streams
    bool _sharedTemporary = false;      // neither TMPDIR nor XDG_RUNTIME_DIR: the folder in /tmp
    std::string _runtimeFolder;         // XDG_RUNTIME_DIR, when set
    std::optional<qint64> _signedSize;  // the image's size as a signed release gives it
    SigningKey _key;
    bool _mounted = false;
};

class InstallTransactionTest : public TransactionSandbox,
                               public ::testing::WithParamInterface<TransactionCase> {};

TEST_P(InstallTransactionTest, LeavesTheOldOrTheNewBundleAndNothingElse) {
    const TransactionCase& c = GetParam();
    arrange(c.route, c.fault);
    if (c.fault == Fault::DiskFull && !_mounted) {
        GTEST_SKIP() << "a small file system cannot be mounted here";
    }
    const std::string bundle = _applications + "/Quillmere.app";
    const auto before = treeOf(bundle);

    const ProbeOutput output = runSequenceAsNobody();

    if (*c.error == '\0') {
        EXPECT_TRUE(output.result.isEmpty()) << output.result.toStdString();
    } else {
        EXPECT_THAT(output.result.toStdString(), HasSubstr(c.error));
    }
    ASSERT_FALSE(output.crumbs.isEmpty());
    EXPECT_TRUE(output.crumbs.first().startsWith(QStringLiteral("DMG mounted at ")));
    QStringList expectedCrumbs;
    for (const char* crumb : c.crumbs) {
        expectedCrumbs.append(QString::fromUtf8(crumb));
    }
    EXPECT_EQ(output.crumbs.mid(1), expectedCrumbs);
    EXPECT_EQ(output.captures.size(), c.captures) << output.captures.join(u'\n').toStdString();

    EXPECT_EQ(entriesOf(_applications), std::vector<std::string>{"Quillmere.app"});
    if (std::string(c.installed) == "old") {
        EXPECT_EQ(treeOf(bundle), before);
    } else {
        EXPECT_EQ(readFile(bundle + "/Contents/Resources/marker"), "new");
        EXPECT_NO_THROW(codesign::verifyBundle(
            QString::fromStdString(bundle),
            codesign::PublicKey::load(QString::fromStdString(_key.publicKey))));
    }
    // The image's mount point and the download folder are gone.
    EXPECT_EQ(entriesOf(_scratch / "tmp"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Routes, InstallTransactionTest, ::testing::ValuesIn(transactionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without TMPDIR and XDG_RUNTIME_DIR the download folder and the mount point live in nobody's
// folder in the shared /tmp. Whatever another user (root here) put under that folder's name,
// the download and the install work, both sides use the same folder, and what is not nobody's
// is left as it was.
struct SharedTemporaryCase {
    const char* name;
    // Prepares /tmp before the run; the decoy is a folder of nobody's that must stay empty.
    void (*arrange)(const std::string& fixedName, const std::string& decoy);
    const char* folder;  // "fixed": the fixed name, "earlier": <fixed>-AAAAAA, "fresh": mkdtemp
};

const std::string sharedStem = "/tmp/com.quillmere.qminstaller-" + std::to_string(nobodyId);

// The folders in /tmp that this test (or a run of the installer as nobody) may have made.
void removeNobodysSharedFolders() {
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        if (entry.path().string().starts_with(sharedStem)) {
            fs::remove_all(entry.path());
        }
    }
}

// "<owner> <mode with type>" of the path itself, not of what a symlink points to.
std::string ownerAndModeOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return "missing";
    }
    return std::to_string(info.st_uid) + " " + std::to_string(info.st_mode);
}

class SharedTemporaryFolder : public TransactionSandbox,
                              public ::testing::WithParamInterface<SharedTemporaryCase> {
protected:
    void SetUp() override {
        TransactionSandbox::SetUp();
        removeNobodysSharedFolders();
    }
    void TearDown() override {
        if (_server.state() != QProcess::NotRunning) {
            _server.kill();
            _server.waitForFinished();
        }
        removeNobodysSharedFolders();
        TransactionSandbox::TearDown();
    }

    // The local release server serving the image; its URL.
    std::string serveImage() {
        _server.setProgram(QStringLiteral(QM_RELEASE_SERVER_PATH));
        _server.setArguments({QStringLiteral("--image"), QString::fromStdString(image())});
        _server.start();
        EXPECT_TRUE(_server.waitForReadyRead(10000));
        const QString base = QString::fromUtf8(_server.readLine()).trimmed();
        return base.toStdString() + "/image/Quillmere.dmg";
    }

    QProcess _server;
};

TEST_P(SharedTemporaryFolder, TheDownloadAndTheInstallUseNobodysOwnFolder) {
    const SharedTemporaryCase& c = GetParam();
    arrange(Route::InProcess, Fault::None);
    const std::string decoy = _scratch / "decoy";
    makeFolder(decoy, 0700);
    chownTree(decoy, nobodyId);
    c.arrange(sharedStem, decoy);
    const auto before = ownedTreeOf(sharedStem);
    const std::string nameBefore = ownerAndModeOf(sharedStem);
    _sharedTemporary = true;
    _imageArgument = serveImage();

    const ProbeOutput output = runSequenceAsNobody();

    EXPECT_TRUE(output.result.isEmpty()) << output.result.toStdString();
    EXPECT_EQ(readFile(_applications + "/Quillmere.app/Contents/Resources/marker"), "new");
    // <folder>/com.quillmere.qminstaller/Quillmere.dmg, and the image mounted in <folder> too.
    const std::string download = output.download.toStdString();
    const std::string folder = fs::path(download).parent_path().parent_path();
    EXPECT_EQ(download, folder + "/com.quillmere.qminstaller/Quillmere.dmg");
    ASSERT_FALSE(output.crumbs.isEmpty());
    EXPECT_THAT(output.crumbs.join(u'\n').toStdString(),
                HasSubstr("DMG mounted at " + folder + "/qm-image-"));
    const std::string expected = std::string(c.folder);
    if (expected == "fixed") {
        EXPECT_EQ(folder, sharedStem);
    } else if (expected == "earlier") {
        EXPECT_EQ(folder, sharedStem + "-AAAAAA");
    } else {
        EXPECT_TRUE(folder.starts_with(sharedStem + "-") && folder != sharedStem + "-AAAAAA")
            << folder;
    }
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid_t(nobodyId));
    EXPECT_EQ(info.st_mode & 07777, mode_t(0700));
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{}) << "left behind in " << folder;
    // What was not nobody's to use is as it was.
    if (expected != "fixed") {
        EXPECT_EQ(ownerAndModeOf(sharedStem), nameBefore);
        EXPECT_EQ(ownedTreeOf(sharedStem), before);
    }
    EXPECT_EQ(entriesOf(decoy), std::vector<std::string>{});
}

void makeOwnedFolder(const std::string& path, mode_t mode, uid_t owner) {
    makeFolder(path, 0700);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

const SharedTemporaryCase sharedTemporaryCases[] = {
    {"Missing", [](const std::string&, const std::string&) {}, "fixed"},
    {"AlreadyNobodysAndPrivate",
     [](const std::string& fixed, const std::string&) { makeOwnedFolder(fixed, 0700, nobodyId); },
     "fixed"},
    {"TakenByAnotherUser",
     [](const std::string& fixed, const std::string&) {
         makeOwnedFolder(fixed, 0700, 0);
         writeFile(fixed + "/root's", "kept", 0600);
     },
     "fresh"},
    {"ASymlinkToAFolderOfNobodys",
     [](const std::string& fixed, const std::string& decoy) { makeSymlink(decoy, fixed); },
     "fresh"},
    {"NobodysButOthersMayWriteToIt",
     [](const std::string& fixed, const std::string&) { makeOwnedFolder(fixed, 0777, nobodyId); },
     "fresh"},
    {"TakenAndAnEarlierRunMadeAnother",
     [](const std::string& fixed, const std::string&) {
         makeOwnedFolder(fixed, 0700, 0);
         makeOwnedFolder(fixed + "-AAAAAA", 0700, nobodyId);
         makeOwnedFolder(fixed + "-BBBBBB", 0700, nobodyId);
     },
     "earlier"},
};

INSTANTIATE_TEST_SUITE_P(Fallback, SharedTemporaryFolder, ::testing::ValuesIn(sharedTemporaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A desktop session's runtime folder is a small memory file system: an image that does not fit
// there with a margin is downloaded and attached elsewhere, and the install goes through.
TEST_F(SharedTemporaryFolder, ARuntimeFolderWithoutRoomIsPassedOver) {
    arrange(Route::InProcess, Fault::None);
    const std::string runtime = _scratch / "runtime";
    makeFolder(runtime, 0700);
    // Room for the download but not for the image's files beside it.
    const std::string options =
        "size=" + std::to_string(fs::file_size(image()) * 3 / 2) + ",mode=0700";
    if (::mount("tmpfs", runtime.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        GTEST_SKIP() << "a small file system cannot be mounted here";
    }
    ASSERT_EQ(::chown(runtime.c_str(), nobodyId, nobodyId), 0);
    _sharedTemporary = true;
    _runtimeFolder = runtime;
    _signedSize = qint64(fs::file_size(image()));
    _imageArgument = serveImage();

    const ProbeOutput output = runSequenceAsNobody();
    const std::vector<std::string> leftInRuntime = entriesOf(runtime);
    ::umount2(runtime.c_str(), MNT_DETACH);

    EXPECT_TRUE(output.result.isEmpty()) << output.result.toStdString();
    EXPECT_EQ(readFile(_applications + "/Quillmere.app/Contents/Resources/marker"), "new");
    EXPECT_THAT(output.download.toStdString(), ::testing::StartsWith(sharedStem));
    EXPECT_THAT(output.crumbs.join(u'\n').toStdString(), HasSubstr("DMG mounted at " + sharedStem));
    EXPECT_EQ(leftInRuntime, std::vector<std::string>{});
}

// The installer killed with SIGKILL at points spread over a whole installation (attaching,
// verifying while staging, swapping, cleaning up), and every other time the processes removing
// the replaced bundle and the detached image with it: each time the applications folder holds a
// complete bundle that verifies, and the next run installs cleanly and leaves nothing behind.
class CrashConsistencyTest : public TransactionSandbox,
                             public ::testing::WithParamInterface<Route> {
protected:
    void SetUp() override {
        TransactionSandbox::SetUp();
        // A larger bundle, so that staging and verifying take a good part of the run.
        writeFile(_scratch / "release/Quillmere.app/Contents/Resources/large",
                  std::string(24 << 20, 'y'), 0644);
        for (int i = 0; i < 200; ++i) {
            writeFile(_scratch / ("release/Quillmere.app/Contents/Resources/r" + std::to_string(i)),
                      std::string(4096, char('a' + i % 26)), 0644);
        }
        signBundle(_scratch / "release/Quillmere.app", _key);
        mkimage::writeIsoImage(_scratch / "release", _scratch / "pristine.dmg");
    }

    // The state before a run: the old bundle installed and the downloaded image in place.
    void prepareRun() {
        waitForHelpers();
        for (const std::string& name : entriesOf(_applications)) {
            fs::remove_all(_applications + "/" + name);
        }
        writeBundle(_applications + "/Quillmere.app", "old");
        if (GetParam() == Route::InProcess) {
            chownTree(_applications, nobodyId);
        }
        restoreImage();
    }

    // The image downloaded again, as the next attempt does; what the killed run left stays.
    void restoreImage() {
        makeFolder(_scratch / "tmp/com.quillmere.qminstaller", 0700);
        fs::copy_file(_scratch / "pristine.dmg", image(), fs::copy_options::overwrite_existing);
        chownTree(_scratch / "tmp", nobodyId);
    }

    // Everything a run may have set going that can outlast it: the helper, and the processes that
    // remove a replaced bundle or a detached image. A run killed while it starts the helper
    // leaves a start still on its way: a spawned process that runs the installer's executable
    // until it executes pkexec, then pkexec until it executes the helper, which then finds its
    // installer gone and ends. All of them are waited for, not only the helper seen so far.
    static int setGoingByARun() {
        return runningProcessesOf(QM_INSTALL_PROBE_PATH) + runningPkexecs() + runningHelpers() +
               runningRemovals();
    }

    static void waitForHelpers() {
        for (int i = 0; i < 200 && setGoingByARun() > 0; ++i) {
            ::usleep(50000);
        }
    }

    // Starts a run and kills it (SIGKILL) once delay ms have passed, unless it ended before.
    void runKilledAfter(int delay, const std::string& when) {
        QProcess probe;
        startProbe(probe);
        if (!probe.waitForFinished(delay)) {
            probe.kill();
            ASSERT_TRUE(probe.waitForFinished(10000)) << when << ": the installer did not die";
        }
    }

    void expectACompleteBundle(const std::string& when) {
        const std::string bundle = _applications + "/Quillmere.app";
        const std::string marker = readFile(bundle + "/Contents/Resources/marker");
        EXPECT_TRUE(marker == "old" || marker == "new") << when << ": marker " << marker;
        EXPECT_NO_THROW(codesign::verifyBundle(
            QString::fromStdString(bundle),
            codesign::PublicKey::load(QString::fromStdString(_key.publicKey))))
            << when;
    }
};

TEST_P(CrashConsistencyTest, AKilledInstallerNeverLeavesAHalfInstalledBundle) {
    prepareRun();
    QElapsedTimer clock;
    clock.start();
    const ProbeOutput calibration = runSequenceAsNobody();
    const qint64 wholeRun = clock.elapsed();
    ASSERT_TRUE(calibration.result.isEmpty()) << calibration.result.toStdString();

    constexpr int kills = 12;
    for (int i = 0; i < kills; ++i) {
        const int delay = int(wholeRun * (i + 0.5) / kills);
        const std::string when = "killed after " + std::to_string(delay) + " ms";
        prepareRun();
        ASSERT_NO_FATAL_FAILURE(runKilledAfter(delay, when));
        // Every other time the clean-up's own removals are cut short too.
        if (i % 2 == 1) {
            killRemovals();
        }
        waitForHelpers();
        EXPECT_EQ(runningHelpers(), 0) << when << ": the helper outlived the installer:\n"
                                       << describeRunningHelpers();
        expectACompleteBundle(when);
        // Where the kill landed, for whoever reads the log: what it left for the next run.
        std::printf("%s: %s installed, %zu staging and %zu temporary leftovers\n", when.c_str(),
                    readFile(_applications + "/Quillmere.app/Contents/Resources/marker").c_str(),
                    entriesOf(_applications).size() - 1, entriesOf(_scratch / "tmp").size());

        restoreImage();
        const ProbeOutput next = runSequenceAsNobody();
        waitForHelpers();
        EXPECT_TRUE(next.result.isEmpty()) << when << ", then: " << next.result.toStdString();
        EXPECT_EQ(readFile(_applications + "/Quillmere.app/Contents/Resources/marker"), "new")
            << when;
        expectACompleteBundle(when + ", then run again");
        EXPECT_EQ(entriesOf(_applications), std::vector<std::string>{"Quillmere.app"}) << when;
        EXPECT_EQ(entriesOf(_scratch / "tmp"), std::vector<std::string>{}) << when;
    }
}

// The streamed install killed with SIGKILL at points spread over its stream (the image comes at
// a line's pace, so that the stream is most of the run), and every other time the removing
// processes with it: each time the applications folder holds a complete bundle that verifies,
// and the next run, which keeps what the killed one streamed, installs cleanly and leaves
// nothing behind.
class StreamCrashConsistencyTest : public CrashConsistencyTest {
protected:
    void SetUp() override {
        CrashConsistencyTest::SetUp();
        const std::string published = _scratch / "site/images/Quillmere.dmg";
        fs::create_directories(_scratch / "site/images");
        mkimage::writeIsoImage(_scratch / "release", published);
        const QByteArray index = release::imageIndexOf(
            QString::fromStdString(published),
            codesign::PublicKey::load(QString::fromStdString(_key.publicKey)));
        writeFile(published + ".index", index.toStdString(), 0644);

        _server.setProgram(QStringLiteral(QM_RELEASE_SERVER_PATH));
        _server.setArguments({QStringLiteral("--static-dir"),
                              QString::fromStdString(_scratch / "site"), QStringLiteral("--rate"),
                              QString::number(48 << 20)});
        _server.start();
        ASSERT_TRUE(_server.waitForReadyRead(10000));
        const QString base = QString::fromUtf8(_server.readLine()).trimmed();
        const auto sha256Hex = [](const QByteArray& bytes) {
            return QString::fromLatin1(
                QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        };
        const QByteArray image = QByteArray::fromStdString(readFile(published));
        _streamArguments = {QStringLiteral("stream"),
                            base + QStringLiteral("/images/Quillmere.dmg"),
                            QString::number(image.size()),
                            sha256Hex(image),
                            base + QStringLiteral("/images/Quillmere.dmg.index"),
                            QString::number(index.size()),
                            sha256Hex(index)};
    }

    void TearDown() override {
        _server.kill();
        _server.waitForFinished();
        TransactionSandbox::TearDown();
    }

    // Before a run: the old bundle installed, nobody's, and nothing else.
    void prepareRun() {
        waitForHelpers();
        for (const std::string& name : entriesOf(_applications)) {
            fs::remove_all(_applications + "/" + name);
        }
        writeBundle(_applications + "/Quillmere.app", "old");
        chownTree(_applications, nobodyId);
        chownTree(_scratch / "tmp", nobodyId);
    }

    QProcess _server;
};

TEST_F(StreamCrashConsistencyTest, AKilledStreamNeverLeavesAHalfInstalledBundle) {
    arrange(Route::InProcess, Fault::None);
    prepareRun();
    QElapsedTimer clock;
    clock.start();
    const ProbeOutput calibration = runSequenceAsNobody();
    const qint64 wholeRun = clock.elapsed();
    ASSERT_TRUE(calibration.result.isEmpty()) << calibration.result.toStdString();
    ASSERT_TRUE(calibration.crumbs.join(u'\n').contains(QStringLiteral("Image streamed into")))
        << calibration.crumbs.join(u'\n').toStdString();

    constexpr int kills = 12;
    int keptByTheNextRun = 0;
    for (int i = 0; i < kills; ++i) {
        const int delay = int(wholeRun * (i + 0.5) / kills);
        const std::string when = "killed after " + std::to_string(delay) + " ms";
        prepareRun();
        ASSERT_NO_FATAL_FAILURE(runKilledAfter(delay, when));
        if (i % 2 == 1) {
            killRemovals();
        }
        waitForHelpers();
        const std::string bundle = _applications + "/Quillmere.app";
        expectACompleteBundle(when);
        const std::string marker = readFile(bundle + "/Contents/Resources/marker");
        std::string left;
        for (const std::string& name : entriesOf(_applications)) {
            left += " " + name;
        }
        std::printf("%s: %s installed, left:%s\n", when.c_str(), marker.c_str(), left.c_str());

        const ProbeOutput next = runSequenceAsNobody();
        waitForHelpers();
        EXPECT_TRUE(next.result.isEmpty()) << when << ", then: " << next.result.toStdString();
        EXPECT_EQ(readFile(bundle + "/Contents/Resources/marker"), "new") << when;
        expectACompleteBundle(when + ", then run again");
        EXPECT_EQ(entriesOf(_applications), std::vector<std::string>{"Quillmere.app"}) << when;
        EXPECT_EQ(entriesOf(_scratch / "tmp"), std::vector<std::string>{}) << when;
        keptByTheNextRun += next.crumbs.join(u'\n').contains(QRegularExpression(
            QStringLiteral("Files kept from an interrupted installation: [1-9]")));
    }
    // Some kills landed mid-stream, and the run after them kept what was streamed.
    EXPECT_GT(keptByTheNextRun, 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, CrashConsistencyTest,
                         ::testing::Values(Route::InProcess, Route::Elevated),
                         [](const auto& info) {
                             return std::string(info.param == Route::InProcess ? "InProcess"
                                                                               : "Elevated");
                         });

}  // namespace
}  // namespace qm::install::testing
