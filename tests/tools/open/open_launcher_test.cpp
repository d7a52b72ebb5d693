// qm-open: starts the executable a bundle's Info.plist names, in Contents/MacOS, and refuses
// clearly when something it needs is missing or the name could leave Contents/MacOS.
#include <gmock/gmock.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <string>

#include "codesign/file_helpers.h"

namespace qm::codesign::test {
namespace {

using ::testing::HasSubstr;

// dictBody goes in verbatim, without escaping or checking, so a test can put a wrong value type or
// no executable key at all into an otherwise well-formed list.
QByteArray infoPlist(const QByteArray& dictBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           dictBody + "</dict>\n</plist>\n";
}

// The name is not XML-escaped, so it must not contain characters such as & or <. An empty name
// gives an empty string element, not a missing key.
QByteArray executableEntry(const QByteArray& name) {
    return "  <key>CFBundleExecutable</key>\n  <string>" + name + "</string>\n";
}

// A nested dictionary naming another executable comes first: only the top-level key counts.
const QByteArray otherKeys =
    "  <key>CFBundleName</key>\n  <string>Quillmere</string>\n"
    "  <key>Nested</key>\n  <dict>\n" +
    executableEntry("Wrong") + "  </dict>\n";

// The executable records its working directory and argument count, then renames the record
// into place so that the test never reads it half-written.
const QByteArray recordingScript =
    "#!/bin/sh\n"
    "printf '%s\\n%s\\n' \"$(pwd -P)\" \"$#\" > launched.tmp && mv launched.tmp launched\n";

// A complete, launchable bundle in its own temporary folder. Tests start from this working state
// and replace or remove single parts; the folder goes away with the object.
class LauncherSandbox {
public:
    LauncherSandbox() {
        makeDir(bundle());
        makeDir(bundle() + QStringLiteral("/Contents"));
        makeDir(macOs());
        // otherKeys comes first, so a launcher that took the first CFBundleExecutable it met, at
        // any depth, would look for "Wrong" and fail.
        writeFile(plist(), infoPlist(otherKeys + executableEntry("Quillmere")));
        writeFile(macOs() + QStringLiteral("/Quillmere"), recordingScript, 0755);
    }
    QString root() const { return _dir.path(); }
    QString bundle() const { return root() + QStringLiteral("/Quillmere.app"); }
    QString macOs() const { return bundle() + QStringLiteral("/Contents/MacOS"); }
    QString plist() const { return bundle() + QStringLiteral("/Contents/Info.plist"); }

private:
    QTemporaryDir _dir;
};

// The exit code starts at -1, which matches none of the codes the tests expect.
struct Outcome {
    int exitCode = -1;
    std::string err;
};

// Runs qm-open to its end and collects its exit code and error output. The working directory is
// what a relative bundle path is resolved against. The QProcess is destroyed on return, which
// closes this side's ends of the output pipes; the test of the launched program's survival depends
// on that.
Outcome runOpen(const QString& workingDir, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.start(QStringLiteral(QM_OPEN_PROGRAM), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << process.errorString().toStdString();
    return {process.exitCode(), process.readAllStandardError().toStdString()};
}

// The launched program runs on after qm-open has exited; wait for its record.
QByteArray awaitRecord(const QString& path) {
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(path) && clock.elapsed() < 60000) {
        QThread::msleep(20);
    }
    // After a minute without a record the result is empty, so the caller's comparison fails
    // instead of the test hanging.
    return QFile::exists(path) ? readFile(path) : QByteArray();
}

TEST(OpenLauncher, StartsTheNamedExecutableInItsFolderWithoutArguments) {
    struct Case {
        const char* name;
        bool relativeBundlePath;
    };
    // Each row gets a new sandbox, otherwise the record left by the first launch would satisfy the
    // wait of the second.
    for (const Case& row :
         {Case{"absolute bundle path", false}, Case{"relative bundle path", true}}) {
        LauncherSandbox sandbox;
        const Outcome outcome =
            runOpen(sandbox.root(),
                    {row.relativeBundlePath ? QStringLiteral("Quillmere.app") : sandbox.bundle()});
        EXPECT_EQ(outcome.exitCode, 0) << row.name << ": " << outcome.err;
        const QByteArray record = awaitRecord(sandbox.macOs() + QStringLiteral("/launched"));
        // The script prints its folder with pwd -P, which resolves symlinks, so the expected path
        // must be canonical too: the temporary folder may itself lie behind a link. The 0 on the
        // second line is the script's argument count.
        const QByteArray expected =
            QFile::encodeName(QFileInfo(sandbox.macOs()).canonicalFilePath()) + "\n0\n";
        EXPECT_EQ(record.toStdString(), expected.toStdString()) << row.name;
    }
}

// The application outlives the launcher and whoever ran it: writing to its output after they
// have gone must neither kill it (SIGPIPE) nor fail.
TEST(OpenLauncher, LaunchedApplicationOutlivesTheLaunchersPipes) {
    LauncherSandbox sandbox;
    // The half-second sleep lets qm-open exit and runOpen drop its pipes before the script writes.
    // A failed write records "failed", while a script killed by SIGPIPE leaves no outcome, so
    // awaitRecord returns nothing; both differ from "survived".
    writeFile(sandbox.macOs() + QStringLiteral("/Quillmere"),
              "#!/bin/sh\nsleep 0.5\n"
              "{ echo out && echo err >&2; } || { echo failed > outcome; exit 1; }\n"
              "echo survived > outcome.tmp && mv outcome.tmp outcome\n",
              0755);

    const Outcome outcome = runOpen(sandbox.root(), {sandbox.bundle()});

    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(awaitRecord(sandbox.macOs() + QStringLiteral("/outcome")).toStdString(),
              "survived\n");
}

TEST(OpenLauncher, RefusesClearlyWhenTheBundleCannotBeLaunched) {
    struct Case {
        const char* name;
        std::function<void(const LauncherSandbox&)> breakIt;
        const char* message;
    };
    // The returned function keeps its own copy of body, because it runs later, in the loop over
    // the cases, when the temporary passed here is gone.
    const auto plistWith = [](const QByteArray& body) {
        return [body](const LauncherSandbox& s) { writeFile(s.plist(), infoPlist(body)); };
    };
    // Each case breaks one thing in a working bundle and names a fragment of the expected message.
    // "../MacOS/Quillmere" leads back to the real executable, so that case can only be refused for
    // the form of the name, not for a missing file. "." and ".." contain no slash but name
    // folders, so they are separate cases.
    const Case cases[] = {
        {"no bundle", [](const LauncherSandbox& s) { removePath(s.bundle()); }, "no bundle at"},
        {"no Info.plist", [](const LauncherSandbox& s) { removePath(s.plist()); },
         "has no Contents/Info.plist"},
        {"no CFBundleExecutable", plistWith(otherKeys), "has no CFBundleExecutable key"},
        {"value not a string",
         plistWith("  <key>CFBundleExecutable</key>\n  <integer>7</integer>\n"),
         "the value of CFBundleExecutable is a <integer>, not a <string>"},
        {"name with a slash", plistWith(executableEntry("../MacOS/Quillmere")),
         "CFBundleExecutable \"../MacOS/Quillmere\" is not a plain file name"},
        {"name ..", plistWith(executableEntry("..")), "\"..\" is not a plain file name"},
        {"name .", plistWith(executableEntry(".")), "\".\" is not a plain file name"},
        {"empty name", plistWith(executableEntry("")), "\"\" is not a plain file name"},
        {"malformed XML",
         [](const LauncherSandbox& s) {
             // The string element is still open when the dict ends, so the name is readable in the
             // text although the document is not well-formed XML.
             writeFile(s.plist(),
                       "<plist><dict><key>CFBundleExecutable</key><string>Quillmere"
                       "</dict></plist>");
         },
         "is not a valid property list"},
        {"executable missing",
         [](const LauncherSandbox& s) { removePath(s.macOs() + QStringLiteral("/Quillmere")); },
         "has no executable"},
        {"executable without execute bits",
         [](const LauncherSandbox& s) { setMode(s.macOs() + QStringLiteral("/Quillmere"), 0644); },
         "is not an executable file"},
    };
    // A bundle that cannot be launched gives exit code 1 and a message prefixed with the program's
    // name. The sandbox is new for each row, so one case's damage does not reach the next.
    for (const Case& row : cases) {
        LauncherSandbox sandbox;
        row.breakIt(sandbox);
        const Outcome outcome = runOpen(sandbox.root(), {sandbox.bundle()});
        EXPECT_EQ(outcome.exitCode, 1) << row.name;
        EXPECT_THAT(outcome.err, HasSubstr("qm-open: ")) << row.name;
        EXPECT_THAT(outcome.err, HasSubstr(row.message)) << row.name;
    }
    // A call without arguments is a usage error with its own exit code, 2, which sets it apart
    // from a refused bundle. It needs no sandbox, as no bundle is named.
    const Outcome usage = runOpen(QDir::tempPath(), {});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_THAT(usage.err, HasSubstr("usage: qm-open <bundle>"));
}

}  // namespace
}  // namespace qm::codesign::test
