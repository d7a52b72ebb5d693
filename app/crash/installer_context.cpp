/*
 * Gathers the login name, host name, system version and Qt version, and writes them to the
 * reporter's scope in one callback given to configureScope. The overload without arguments only
 * supplies the process environment.
 */
#include "crash/installer_context.h"

#include <QSysInfo>

#include "base/errors.h"
#include "crash/crash_reporter.h"

namespace qm::crash {
namespace {

QString osVersionText() {
    const QString pretty = QSysInfo::prettyProductName();
    return pretty.isEmpty() ? QSysInfo::kernelVersion() : pretty;
}

}  // namespace

void setupInstallerContext() {
    setupInstallerContext(QProcessEnvironment::systemEnvironment());
}

void setupInstallerContext(const QProcessEnvironment& environment) {
    // The lambda captures its own copy of the environment, so it does not depend on the caller's
    // reference.
    configureScope([environment](Scope& scope) {
        // Tested before the first change, so a throw cannot leave the scope half filled. A LOGNAME
        // that is set but empty passes.
        if (!environment.contains(QStringLiteral("LOGNAME"))) {
            throw InstallerError(
                QStringLiteral("Cannot set the crash-report user: the environment has no LOGNAME"));
        }
        const QString loginName = environment.value(QStringLiteral("LOGNAME"));
        const QString hostName = QSysInfo::machineHostName();
        scope.setUser({hostName, loginName});
        scope.setTag(QStringLiteral("OS Version"), osVersionText());
        scope.setTag(QStringLiteral("Local Hostname"), hostName);
        scope.setTag(QStringLiteral("Environment"), QStringLiteral("production"));
        scope.setTag(QStringLiteral("Framework"),
                     QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
    });
}

}  // namespace qm::crash
