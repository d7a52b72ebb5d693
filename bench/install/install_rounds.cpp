/*
 * Runs one install at a time and returns its timings, either through the installer's own sequence
 * or through command-line tools. OurInstall::run puts the image where a download would be, starts
 * the sequence, waits in an event loop for its quit callback, and checks the outcome before it
 * derives the phases from the breadcrumbs. ReferenceInstall::run times four programs one after the
 * other in scratch folders. Set-up and checks lie outside the measured spans. The crash event
 * observer is shared by the whole process, so rounds must not overlap.
 */
#include "install_rounds.h"

#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/user_temp_folder.h"
#include "child_process.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "install/mount_and_install.h"
#include "stopwatch.h"
#include "support/scratch_folder.h"

namespace qm::bench {

namespace {

// Limits only the wait in the event loop, not the time MountAndInstall::run takes before it
// returns.
constexpr int sequenceTimeoutMs = 120'000;

void makeFolder(const QString& path, QFile::Permissions permissions) {
    // mkpath accepts a folder that is already there, so this can be called again for the same
    // path. It leaves the mode to the umask, hence the separate step; parents it creates keep that
    // default.
    if (!QDir().mkpath(path) || !QFile::setPermissions(path, permissions)) {
        throw std::runtime_error("Could not create " + path.toStdString());
    }
}

// A launcher that only writes down the bundle it was asked to open, in <itself>.calls: the bench
// bundle's executable is filler, not a program.
QString writeRecordingLauncher(const QString& workDir) {
    const QString path = workDir + QStringLiteral("/record-launch");
    QFile script(path);
    // Opening for writing truncates a launcher left by an earlier run. In the script $0 is the
    // launcher's own path, so the record is record-launch.calls beside it.
    if (!script.open(QIODevice::WriteOnly) ||
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"$0.calls\"\n") < 0) {
        throw std::runtime_error("Could not write the launcher " + path.toStdString());
    }
    // Closed before use: the text must be flushed, and Linux refuses to run a file that is still
    // open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Gives an empty string when the file cannot be opened, which the launch check then treats as no
// launch.
QString lastLineOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Trimming drops the final newline, which would otherwise leave an empty last element. An
    // empty file still splits into one empty element, so last() is valid.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return QFile::decodeName(lines.last());
}

// The reporter keeps breadcrumbs only with a DSN; nothing listens on the discard port, and a
// captured event fails the round before anything would be sent.
void startCrashReporter(QStringList& reports) {
    crash::start(
        [](crash::Options& options) { options.dsn = QStringLiteral("http://bench@127.0.0.1:9/1"); },
        {});
    // Keeps a reference to the caller's list, so the observer must be removed before that list
    // goes away. Events are only gathered here; OurInstall::run turns the first into an exception
    // once the sequence has ended.
    crash::setEventObserver([&reports](const QJsonObject& event) {
        reports.append(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
    });
}

}  // namespace

// workDir must exist already: the launcher is written into it during initialisation, before the
// body creates the Applications folder.
OurInstall::OurInstall(QString imagePath, QString installerDir, QString workDir)
    : _imagePath(std::move(imagePath)),
      _installerDir(std::move(installerDir)),
      _applicationsDir(workDir + QStringLiteral("/Applications")),
      _launcher(writeRecordingLauncher(workDir)) {
    makeFolder(_applicationsDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

OurRound OurInstall::run() const {
    // Where the installer has just downloaded the image: its private temporary folder.
    const QString downloadFolder = QFile::decodeName(temp_folder::userTemporaryFolder().c_str()) +
                                   QStringLiteral("/com.quillmere.qminstaller");
    makeFolder(downloadFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Only a link across file systems (EXDEV) falls back to copying; another error, such as a file
    // already there, fails the round. With a hard link, deleting the download removes one name and
    // leaves the original image in place.
    const QString downloaded = downloadFolder + QStringLiteral("/Quillmere.dmg");
    // Linked where the download folder shares the image's file system, else copied (the runtime
    // folder is a memory file system); either way before the round's clock starts.
    if (::link(QFile::encodeName(_imagePath).constData(),
               QFile::encodeName(downloaded).constData()) != 0 &&
        (errno != EXDEV || !QFile::copy(_imagePath, downloaded))) {
        throw std::runtime_error("Could not link the image into " + downloadFolder.toStdString() +
                                 ": " + std::strerror(errno));
    }
    // The launcher appends, so a line from an earlier round could otherwise satisfy the launch
    // check below.
    QFile::remove(_launcher + QStringLiteral(".calls"));

    QStringList reports;
    startCrashReporter(reports);
    // Declared after reports and so destroyed before it, on exceptions too: the observer is gone
    // before the list it writes to.
    const struct ObserverReset {
        ~ObserverReset() { crash::setEventObserver(nullptr); }
    } observerReset;
    QEventLoop loop;
    // Remembers a quit request made before exec() starts, since quitting a loop that is not
    // running has no effect and the wait would last until the timeout. It also tells a real end
    // from a timeout.
    bool quitRequested = false;
    InstallConfig config{_applicationsDir, _launcher, _installerDir, [&] {
                             quitRequested = true;
                             loop.quit();
                         }};

    OurRound round;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    MountAndInstall(std::move(config)).run(downloaded);
    if (!quitRequested) {
        // With loop as its context, a timer still pending when the sequence ends in time is
        // dropped along with the loop.
        QTimer::singleShot(sequenceTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Read before the checks, so that their file access does not count.
    const QDateTime end = QDateTime::currentDateTimeUtc();

    if (!quitRequested) {
        throw std::runtime_error("The install sequence did not end within " +
                                 std::to_string(sequenceTimeoutMs / 1000) + " s");
    }
    if (!reports.isEmpty()) {
        throw std::runtime_error("The install sequence reported a problem: " +
                                 reports.first().left(600).toStdString());
    }
    const QString installed = _applicationsDir + QStringLiteral("/Quillmere.app");
    if (lastLineOf(_launcher + QStringLiteral(".calls")) != installed) {
        throw std::runtime_error("The launcher was not asked to open " + installed.toStdString());
    }
    // An image left in there would also make the next round's link fail.
    if (QFile::exists(downloadFolder)) {
        throw std::runtime_error("The temporary download folder " + downloadFolder.toStdString() +
                                 " is still there");
    }
    const QList<crash::Breadcrumb> trail = crash::breadcrumbs();
    // The span after the last breadcrumb is added to a "cleanup" phase that the trail may already
    // have.
    round.phases = phasesOf(start, trail, end, "cleanup");
    // The user waits until the installed application is launched; the cleanup runs after that.
    for (const crash::Breadcrumb& breadcrumb : trail) {
        // With the start at 0, the launch at 2,400 ms and the end at 2,650 ms, waitedMs is 2,400
        // and cleanupMs 250. If the breadcrumb occurs twice, the later one counts.
        if (breadcrumb.message == breadcrumbs::appOpened()) {
            round.waitedMs = static_cast<double>(start.msecsTo(breadcrumb.timestamp));
            round.cleanupMs = static_cast<double>(breadcrumb.timestamp.msecsTo(end));
        }
    }
    // waitedMs keeps its initial 0 when the loop found no launch breadcrumb.
    if (round.waitedMs <= 0) {
        throw std::runtime_error("The install sequence left no launch breadcrumb");
    }
    return round;
}

ReferenceInstall::ReferenceInstall(QString imagePath, QString workDir)
    : _imagePath(std::move(imagePath)), _workDir(std::move(workDir)) {}

ReferenceRound ReferenceInstall::run() const {
    const std::string parent = QFile::encodeName(_workDir).toStdString();
    // Both folders last through all four steps and go only when the function returns, after the
    // last measurement.
    const test::ScratchFolder extractedFolder(parent, "reference-extracted");
    const test::ScratchFolder destinationFolder(parent, "reference-installed");
    const QString extracted = QFile::decodeName(extractedFolder.path().c_str());
    const QString destination = QFile::decodeName(destinationFolder.path().c_str());
    const QString bundle = extracted + u'/' + QString::fromLatin1(bundleName);
    ReferenceRound round;
    round.extractMs = millisecondsOf([&] {
        runProgram(QStringLiteral("bsdtar"), {QStringLiteral("-x"), QStringLiteral("-f"),
                                              _imagePath, QStringLiteral("-C"), extracted});
    });
    // One find, handing the files to sha256sum in batches: no shell, no per-file process.
    round.hashMs = millisecondsOf([&] {
        // Runs in the bundle's folder, so "." covers it whole. -type f passes over symlinks, so a
        // file is not hashed again through its links.
        runProgram(QStringLiteral("find"),
                   {QStringLiteral("."), QStringLiteral("-type"), QStringLiteral("f"),
                    QStringLiteral("-exec"), QStringLiteral("sha256sum"), QStringLiteral("--"),
                    QStringLiteral("{}"), QStringLiteral("+")},
                   bundle);
    });
    round.copyMs = millisecondsOf([&] {
        // -a keeps modes, times and symlinks. destination already exists, so the copy becomes
        // Quillmere.app inside it.
        runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), bundle, destination});
    });
    round.flushMs = millisecondsOf([&] {
        // sync -f writes back the whole file system that holds destination, so extracted files
        // still dirty there count as well.
        runProgram(QStringLiteral("sync"), {QStringLiteral("-f"), destination});
    });
    return round;
}

}  // namespace qm::bench
