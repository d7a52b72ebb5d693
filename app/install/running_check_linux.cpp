#include "install/running_check.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStringList>

#include "base/errors.h"

namespace qm {
namespace {

// The fields of /proc/<pid>/stat after the command name (state, ppid, ...); empty when the
// process is gone. The name may hold spaces and parentheses, so they start after the last ')'.
QList<QByteArray> statusOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
}

// The parent of pid; 0 when it cannot be read.
qint64 parentOf(qint64 pid) {
    const QList<QByteArray> fields = statusOf(pid);
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// A process that has ended but was not yet reaped by its parent: pgrep still lists it, yet it is
// not running and the user could not close it.
bool hasEnded(qint64 pid) {
    return statusOf(pid).value(0) == "Z";
}

// This process and all its ancestors. pgrep on macOS leaves them out by itself; on Linux the
// installer's own name ("Quillmere Installer") would otherwise count as a running Quillmere.
QSet<qint64> ownLineage() {
    QSet<qint64> lineage;
    for (qint64 pid = QCoreApplication::applicationPid(); pid > 0 && !lineage.contains(pid);
         pid = parentOf(pid)) {
        lineage.insert(pid);
    }
    return lineage;
}

}  // namespace

bool isQMRunning() {
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("Quillmere")});
    if (!pgrep.waitForStarted(-1)) {
        throw InstallerError(
            QStringLiteral("Could not start pgrep to look for a running Quillmere: ") +
            pgrep.errorString());
    }
    pgrep.waitForFinished(-1);

    const QSet<qint64> lineage = ownLineage();
    const QStringList lines =
        QString::fromLocal8Bit(pgrep.readAllStandardOutput()).trimmed().split(u'\n');
    for (const QString& line : lines) {
        const QString entry = line.trimmed();
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!entry.isEmpty() && !(isPid && (lineage.contains(pid) || hasEnded(pid)))) {
            return true;
        }
    }
    return false;
}

}  // namespace qm
