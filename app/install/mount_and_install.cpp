#include "install/mount_and_install.h"

#include <fcntl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <chrono>

#include <qcoro/qcorotimer.h>

#include "base/errors.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "crash/unhandled.h"
#include "download/download_staging.h"
#include "install/replaced_bundle.h"
#include "install/verified_staging.h"
#include "install_transaction/install_transaction.h"
#include "install_transaction/transaction_error.h"
#include "install_transaction/tree_removal.h"
#include "native/api/simple.h"
#include "settings.h"

namespace qm {
namespace {

const QString bundleName = QString::fromUtf8(transaction::bundleName);

bool isDirectory(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// Runs program with arguments and waits for its end; throws when it cannot be started.
QProcess& runToEnd(QProcess& process, const QString& program, const QStringList& arguments) {
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        throw InstallerError(
            QStringLiteral("Could not start %1: %2").arg(program, process.errorString()));
    }
    process.waitForFinished(-1);
    return process;
}

void removeTree(const QString& path) {
    const std::string native = QFile::encodeName(path).toStdString();
    try {
        transaction::removeTreeAt(AT_FDCWD, native, native);
    } catch (const transaction::TransactionError& error) {
        throw InstallerError(QString::fromUtf8(error.what()));
    }
}

bool endedWithSuccess(const QProcess& process) {
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString exitDescription(QProcess& process) {
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    QString text = process.exitStatus() == QProcess::NormalExit
                       ? QStringLiteral("status %1").arg(process.exitCode())
                       : QStringLiteral("a crash");
    return errors.isEmpty() ? text : text + QStringLiteral(": ") + errors;
}

}  // namespace

InstallConfig InstallConfig::production() {
    const QString executableDir = QCoreApplication::applicationDirPath();
    const QString launcher = QString::fromUtf8(settings::launcher);
    return InstallConfig{
        QString::fromUtf8(settings::applicationsDir),
        QDir::isAbsolutePath(launcher) ? launcher : executableDir + u'/' + launcher,
        executableDir,
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); },
    };
}

MountAndInstall::MountAndInstall(InstallConfig config)
    : config(std::move(config)), replaced(std::make_shared<ReplacedBundle>()) {}

QString MountAndInstall::installedBundle() const {
    return config.applicationsDir + u'/' + bundleName;
}

void MountAndInstall::run(const QString& imagePath) {
    installFrom(native::mountDmg(imagePath), true, std::nullopt);
}

void MountAndInstall::runAssembled(const QString& folder,
                                   std::optional<transaction::StagedAssembly> staged) {
    installFrom(folder, false, std::move(staged));
}

void MountAndInstall::installFrom(const QString& mountPoint, bool attached,
                                  std::optional<transaction::StagedAssembly> staged) {
    // An assembled update is not attached: the clean-up's removal of the download folder,
    // which holds it, deletes it.
    const QString detachable = attached ? mountPoint : QString();
    try {
        if (attached) {
            crash::addBreadcrumb(breadcrumbs::dmgMountedAt(mountPoint));
        }
        // Where the user may write the applications folder, the verification is the copy into a
        // staging folder there, which the in-process route then only flushes and swaps in.
        const QString bundle = mountPoint + u'/' + bundleName;
        VerifiedStaging verified =
            staged ? VerifiedStaging(config.applicationsDir, bundle, config.installerDir,
                                     config.trustAnchor, std::move(*staged))
                   : VerifiedStaging(config.applicationsDir, bundle, config.installerDir,
                                     config.trustAnchor);

        const bool writable = native::checkAuth(config.applicationsDir);
        crash::addBreadcrumb(breadcrumbs::userAdminStatus(writable));
        if (writable) {
            try {
                _installDirect(verified);
            } catch (const std::exception& error) {
                crash::captureException(error);
                crash::addBreadcrumb(breadcrumbs::directInstallFailed());
                _installElevated(mountPoint);
            }
        } else {
            verified.discard();
            _installElevated(mountPoint);
        }

        launchInstalledBundle();
        crash::addBreadcrumb(breadcrumbs::appOpened());
    } catch (...) {
        startCleanup(detachable, false);
        throw;
    }
    startCleanup(detachable, true);
}

void MountAndInstall::_installDirect(VerifiedStaging& verified) {
    // Only the staged copy, verified as it was written where it stays, is swapped in: what was
    // read in the image may have changed since.
    transaction::Installed installed = verified.install();
    const bool replacedOld = installed.replacedOld;
    replaced->keep(std::move(installed.staging));
    // The previous bundle left the applications folder in the swap; its files are deleted in the
    // clean-up, once the new one has been launched.
    if (replacedOld) {
        crash::addBreadcrumb(breadcrumbs::oldAppDeleted());
    }
    crash::addBreadcrumb(breadcrumbs::appInstalled());
}

void MountAndInstall::_installElevated(const QString& mountPoint) {
    const native::Authorization auth = native::getAuth();
    crash::addBreadcrumb(breadcrumbs::beginningElevatedInstallation());
    // Kept for the clean-up, which has the helper delete the bundle this installation replaces.
    replaced->keep(auth);
    native::cleanOldInstallation(auth);
    native::elevatedCp(auth, mountPoint + u'/' + bundleName, installedBundle());
    crash::addBreadcrumb(breadcrumbs::elevatedInstallationCompleted());
}

void MountAndInstall::launchInstalledBundle() {
    QProcess launcher;
    runToEnd(launcher, config.launcher, {installedBundle()});
    // The application is installed by now; a launcher that ran but failed is worth knowing about,
    // yet it does not undo the installation.
    if (!endedWithSuccess(launcher)) {
        crash::captureMessage(
            QStringLiteral("The launcher %1 could not open %2: it ended with %3")
                .arg(config.launcher, installedBundle(), exitDescription(launcher)),
            crash::Level::Warning);
    }
}

void MountAndInstall::startCleanup(const QString& mountPoint, bool quitAfterwards) {
    crash::runDetached(cleanUpThenQuit(
        mountPoint, replaced, quitAfterwards ? config.requestQuit : nullptr, config.removalWait));
}

QCoro::Task<> MountAndInstall::cleanUpThenQuit(QString mountPoint,
                                               std::shared_ptr<ReplacedBundle> replaced,
                                               std::function<void()> requestQuit,
                                               std::chrono::milliseconds removalWait) {
    try {
        co_await _detachAndCleanUp(mountPoint, replaced, removalWait);
    } catch (const std::exception& error) {
        crash::captureUnhandled(error);
    }
    if (requestQuit) {
        requestQuit();
    }
}

QCoro::Task<> MountAndInstall::_detachAndCleanUp(QString mountPoint,
                                                 std::shared_ptr<ReplacedBundle> replaced,
                                                 std::chrono::milliseconds removalWait) {
    // The bundle this installation replaced is deleted by a process of its own, which starts
    // first so that it runs while the image is detached.
    const auto removalStarted = std::chrono::steady_clock::now();
    replaced->startRemoval();
    if (!mountPoint.isEmpty()) {
        native::detachDmg(mountPoint, true);
    }
    // The folder lookup is asynchronous: the rest of the cleanup runs on a later turn of the event
    // loop, after a failing installation's error has reached the caller.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // A removal that ends soon is waited for, so that its failure is reported; a longer one goes
    // on after the installer has quit, and what it leaves is removed by the next run.
    while (replaced->removing() &&
           std::chrono::steady_clock::now() - removalStarted < removalWait) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
    // The bundle this installation replaced, deleted now that the new one has been launched. Its
    // failure is reported and leaves the rest to run: what stays is removed by the next run.
    try {
        replaced->remove();
    } catch (const std::exception& error) {
        crash::captureUnhandled(error);
    }
    const QString folder = co_await getTempDownloadPath();
    if (isDirectory(folder)) {
        removeTree(folder);
        crash::addBreadcrumb(breadcrumbs::temporaryDirectoryDeleted());
    }
}

void mountAndInstall(const QString& imagePath) {
    MountAndInstall(InstallConfig::production()).run(imagePath);
}

void installAssembled(const QString& folder, std::optional<transaction::StagedAssembly> staged) {
    MountAndInstall(InstallConfig::production()).runAssembled(folder, std::move(staged));
}

}  // namespace qm
