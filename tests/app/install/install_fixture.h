// A sandbox for the install sequence: a signed installer folder, a "mounted" image folder holding
// a signed Quillmere.app, an applications folder, a private temporary folder, a launcher that
// records what it was asked to open, and the crash reporter's trail of this test.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "binding_fixture.h"
#include "install/mount_and_install.h"
#include "support/crash_trail.h"

namespace qm::install::testing {

class InstallSequenceTest : public native::testing::NativeBindingTest {
protected:
    void SetUp() override;
    void TearDown() override;

    QString path(const QString& relative) const { return root.filePath(relative); }
    QString mountPoint() const { return path(QStringLiteral("mount")); }
    QString applicationsDir() const { return path(QStringLiteral("Applications")); }
    QString installedBundle() const { return applicationsDir() + QStringLiteral("/Quillmere.app"); }
    QString tempDownloadFolder() const {
        return path(QStringLiteral("tmp/com.quillmere.qminstaller"));
    }
    QString imagePath() const { return tempDownloadFolder() + QStringLiteral("/Quillmere.dmg"); }

    // Scripts the fake library: attach gives mountPoint(); the folder is writable or not.
    void scriptLibrary(bool writable);
    // The same with attach giving `mount`.
    void scriptLibrary(bool writable, const QString& mount);
    // The launcher ends with this status.
    void setLauncherStatus(int status);
    void setConfigLauncher(const QString& program) { config.launcher = program; }
    // The launcher runs this shell condition when it starts; launcherProbeResult() tells whether
    // it held ("yes" or "no"; empty when the launcher never ran).
    void setLauncherProbe(const QString& condition);
    QByteArray launcherProbeResult() const;

    // Runs the sequence; waits for its cleanup to end. What it threw, or nullptr.
    std::exception_ptr install();
    // The same for an update assembled in folder (staged: in a staging folder of the
    // applications folder).
    std::exception_ptr installAssembled(const QString& folder,
                                        std::optional<transaction::StagedAssembly> staged);

    QStringList breadcrumbMessages() const { return trail.newBreadcrumbs(); }
    QStringList launcherCalls() const;
    QStringList libraryCalls() const;  // names of the operations the fake library was asked for
    bool quitRequested() const { return quitRequests > 0; }
    QList<QJsonObject> unhandledEvents() const;

    QTemporaryDir root;
    InstallConfig config;

private:
    std::exception_ptr waitForCleanup(std::exception_ptr failure, bool cleanupStarted);

protected:
    // The reporter runs from here to TearDown, which stops it; the next test starts it afresh.
    test::CrashTrail trail;
    const QList<QJsonObject>& events = trail.events();
    int quitRequests = 0;
    QByteArray savedTmpDir;
};

// Writes a signed bundle with an executable, a resource and a symlink into parent/Quillmere.app.
void writeBundle(const QString& bundle, const QString& privateKey, const QByteArray& marker = "v2");

}  // namespace qm::install::testing
