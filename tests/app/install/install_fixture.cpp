/*
 * Builds a throwaway world for an install test and runs the install sequence inside it. SetUp lays
 * out folders, keys, a signed installer, a signed bundle and a shell-script launcher below one
 * temporary root, then points TMPDIR and the config there. A test scripts the fake library, calls
 * install() or installAssembled(), and reads the result from the launcher's files, the fake's
 * event list and the crash trail. The sequence goes on cleaning up on the event loop after its run
 * has returned, so both run methods wait for that first; a test that looked earlier could find
 * folders half deleted.
 */
#include "install_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

#include "codesign/codesign.h"
#include "crash/crash_reporter.h"
#include "support/removal_processes.h"

namespace qm::install::testing {
namespace {

// Creates missing parent folders and replaces an existing file. Empty permissions leave the mode
// the file got on creation. The ASSERT returns from this helper only, so the caller goes on after
// a failure.
void writeFile(const QString& path, const QByteArray& content,
               QFile::Permissions permissions = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    if (permissions) {
        file.setPermissions(permissions);
    }
}

// Mode 0755: 7 for the owner, 5 for the group and 5 for others.
constexpr auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

}  // namespace

// The marker ends up in version.txt, where a test can read which bundle is installed.
void writeBundle(const QString& bundle, const QString& privateKey, const QByteArray& marker) {
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
              "<string>Quillmere</string></dict></plist>\n");
    writeFile(bundle + QStringLiteral("/Contents/MacOS/Quillmere"), "#!/bin/sh\nexit 0\n",
              executable);
    writeFile(bundle + QStringLiteral("/Contents/Resources/version.txt"), marker);
    // The link target is relative, so it still points inside the bundle after a copy or a move.
    QFile::link(QStringLiteral("version.txt"),
                bundle + QStringLiteral("/Contents/Resources/current"));
    // Signed last, when the files are in place; a test that changes the bundle on purpose has to
    // sign it again.
    codesign::signBundle(bundle, privateKey);
}

void InstallSequenceTest::SetUp() {
    NativeBindingTest::SetUp();
    // A skip in the base class returns only from the base SetUp, so it has to be looked for here.
    if (IsSkipped()) {
        return;
    }
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath(QStringLiteral("Applications"));
    QDir(root.path()).mkpath(QStringLiteral("tmp"));
    // mkdir() makes no parents, so "tmp" must exist by now. The folder is private to its owner,
    // mode 0700.
    QDir().mkdir(tempDownloadFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(imagePath(), "image bytes");
    // Read before the next line overwrites it; TearDown puts it back.
    savedTmpDir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(path(QStringLiteral("tmp"))));

    // One key signs the installer and the image's bundle, as in a release.
    const QString privateKey = path(QStringLiteral("keys/team.pem"));
    QDir().mkpath(path(QStringLiteral("keys")));
    codesign::generateKeyPair(privateKey, path(QStringLiteral("keys/team.pub.pem")));
    writeFile(path(QStringLiteral("installer/Quillmere Installer")), "installer", executable);
    codesign::signBundle(path(QStringLiteral("installer")), privateKey);
    // Nothing gets mounted: the fake library's reply merely names this folder as the mount point.
    writeBundle(mountPoint() + QStringLiteral("/Quillmere.app"), privateKey);

    // The launcher records its arguments, answers the probe's condition (when one is set) and
    // ends with the status found in launcher-status.
    writeFile(path(QStringLiteral("launcher")),
              "#!/bin/sh\nhere=\"$(dirname \"$0\")\"\n"
              "printf '%s\\n' \"$@\" >> \"$here/launcher-calls\"\n"
              "if [ -f \"$here/launcher-probe\" ]; then\n"
              "  if sh -c \"$(cat \"$here/launcher-probe\")\"; then echo yes; else echo no; fi"
              " > \"$here/launcher-probe-result\"\n"
              "fi\n"
              "exit \"$(cat \"$here/launcher-status\" 2>/dev/null || echo 0)\"\n",
              executable);

    // The quit callback only counts, so the event loop keeps running and the clean-up can finish.
    config = InstallConfig{applicationsDir(), path(QStringLiteral("launcher")),
                           path(QStringLiteral("installer")), [this] {
                               ++quitRequests;
                               // A loaded machine may start the removing process late: its failure
                               // must still be heard.
                               config.removalWait = std::chrono::seconds(10);
                           }};

    initialise();
}

void InstallSequenceTest::TearDown() {
    crash::resetForTesting();
    // qgetenv() gives a null array for a variable that was not set, which differs from one set to
    // nothing; the first must be unset again, not set to an empty value.
    if (savedTmpDir.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", savedTmpDir);
    }
    NativeBindingTest::TearDown();
}

void InstallSequenceTest::scriptLibrary(bool writable) {
    scriptLibrary(writable, mountPoint());
}

// Gives the replies for a run in which the library refuses nothing. A test that needs a failure
// calls setReply() again afterwards, with status 1 and the error text.
void InstallSequenceTest::scriptLibrary(bool writable, const QString& mountFolder) {
    const QByteArray mount = QFile::encodeName(mountFolder);
    _fake->setReply("mount_dmg", FakeReply{0, FAKE_PAYLOAD_TEXT, 0, mount.constData(), false});
    _fake->setReply("check_auth",
                    FakeReply{0, FAKE_PAYLOAD_BOOL, writable ? 1 : 0, nullptr, false});
    _fake->setReply("get_auth", FakeReply{0, FAKE_PAYLOAD_AUTH, 64, nullptr, false});
    for (const char* operation : {"detach_dmg", "clean_old_installation", "elevated_cp"}) {
        _fake->setReply(operation, FakeReply{0, FAKE_PAYLOAD_NULL, 0, nullptr, false});
    }
}

// The script reads this file when it runs, so set it before install(); with no file the launcher
// ends with 0.
void InstallSequenceTest::setLauncherStatus(int status) {
    writeFile(path(QStringLiteral("launcher-status")), QByteArray::number(status));
}

// The condition goes through "sh -c": exit status 0 gives "yes", another status gives "no".
void InstallSequenceTest::setLauncherProbe(const QString& condition) {
    writeFile(path(QStringLiteral("launcher-probe")), condition.toUtf8());
}

QByteArray InstallSequenceTest::launcherProbeResult() const {
    QFile result(path(QStringLiteral("launcher-probe-result")));
    return result.open(QIODevice::ReadOnly) ? result.readAll().trimmed() : QByteArray();
}

std::exception_ptr InstallSequenceTest::install() {
    std::exception_ptr failure =
        native::testing::failureOf([this] { MountAndInstall(config).run(imagePath()); });
    // A failed attach asks for no detach and starts no clean-up, and waiting for one would only
    // use up the time limit.
    return waitForCleanup(failure, libraryCalls().contains(QStringLiteral("detach_dmg")));
}

std::exception_ptr InstallSequenceTest::installAssembled(
    const QString& folder, std::optional<transaction::StagedAssembly> staged) {
    std::exception_ptr failure = native::testing::failureOf(
        [&] { MountAndInstall(config).runAssembled(folder, std::move(staged)); });
    // There is no detach to go by here, so the clean-up is taken as started.
    return waitForCleanup(failure, true);
}

// The waits' results are dropped: after a timeout the test's own checks show what is missing. The
// failure is handed through unchanged.
std::exception_ptr InstallSequenceTest::waitForCleanup(std::exception_ptr failure,
                                                       bool cleanupStarted) {
    // The cleanup starts with the detach and goes on on the event loop: it ends with the folder's
    // deletion, or earlier with an unhandled-error report.
    if (cleanupStarted) {
        (void)QTest::qWaitFor(
            [this] {
                return breadcrumbMessages().contains(
                           QStringLiteral("Temporary directory deleted")) ||
                       !unhandledEvents().isEmpty();
            },
            5000);
        // Lets the event loop handle what is already queued behind the last message.
        QTest::qWait(20);
        // The replaced bundle is deleted by a process of its own, which may outlast the clean-up.
        (void)QTest::qWaitFor([] { return test::removalProcesses().empty(); }, 10000);
    }
    return failure;
}

QList<QJsonObject> InstallSequenceTest::unhandledEvents() const {
    QList<QJsonObject> unhandled;
    for (const QJsonObject& event : events) {
        const QJsonArray exceptions =
            event[QStringLiteral("exception")][QStringLiteral("values")].toArray();
        // An event without the "handled" field counts as handled, so only an explicit false on its
        // first exception puts it in the list.
        if (!exceptions.isEmpty() &&
            !exceptions.first()[QStringLiteral("mechanism")][QStringLiteral("handled")].toBool(
                true)) {
            unhandled.append(event);
        }
    }
    return unhandled;
}

// The script appends one line per argument, so two launches would show as two entries. No file
// means the launcher did not run.
QStringList InstallSequenceTest::launcherCalls() const {
    QFile calls(path(QStringLiteral("launcher-calls")));
    if (!calls.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(calls.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList InstallSequenceTest::libraryCalls() const {
    QStringList names;
    for (const QString& event : _fake->events()) {
        // An event reads like "mount_dmg(...)"; the part before the bracket is the name. Memory
        // and counter calls are left out, so tests can compare the exact order of the real
        // operations.
        const QString name = event.section(u'(', 0, 0);
        if (name != QStringLiteral("free_result") && name != QStringLiteral("new_list") &&
            name != QStringLiteral("increment") && name != QStringLiteral("decrement")) {
            names.append(name);
        }
    }
    return names;
}

}  // namespace qm::install::testing
