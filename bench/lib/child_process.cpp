/*
 * Runs a program to its end and turns a failed start, a crash or a nonzero status into an
 * exception that carries the command line and the reason.
 */
#include "child_process.h"

#include <QProcess>

namespace qm::bench {

namespace {

// For messages only: the text has no quoting, so an argument with a space looks like two.
QString commandLine(const QString& program, const QStringList& arguments) {
    return (QStringList{program} + arguments).join(u' ');
}

}  // namespace

void runProgram(const QString& program, const QStringList& arguments, const QString& workingDir) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    if (!workingDir.isEmpty()) {
        process.setWorkingDirectory(workingDir);
    }
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        throw ChildProcessError(QStringLiteral("Could not start %1: %2")
                                    .arg(commandLine(program, arguments), process.errorString())
                                    .toStdString());
    }
    // There is no time limit, so a program that hangs blocks the caller. QProcess collects
    // standard error during the wait, which keeps a full pipe from stalling the program.
    process.waitForFinished(-1);
    // An exit code means something only after a normal exit, so a crash is tested first and
    // reported without a number.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        const QString status = process.exitStatus() == QProcess::NormalExit
                                   ? QStringLiteral("status %1").arg(process.exitCode())
                                   : QStringLiteral("a crash");
        throw ChildProcessError(
            QStringLiteral("%1 ended with %2%3")
                .arg(commandLine(program, arguments), status,
                     errors.isEmpty() ? QString() : QStringLiteral(": ") + errors)
                .toStdString());
    }
}

}  // namespace qm::bench
