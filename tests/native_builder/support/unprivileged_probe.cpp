#include "support/unprivileged_probe.h"

#include <grp.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>
#include <stdexcept>

namespace qm::native::testing {

namespace fs = std::filesystem;

ProbeResult runProbeAsNobody(const std::vector<std::string>& arguments) {
    QProcess probe;
    probe.setProgram(QStringLiteral(QM_NB_PROBE_PATH));
    QStringList argumentList;
    for (const std::string& argument : arguments) {
        argumentList.append(QString::fromStdString(argument));
    }
    probe.setArguments(argumentList);
    probe.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyId) != 0 || ::setuid(nobodyId) != 0) {
            ::_exit(125);
        }
    });
    probe.start();
    if (!probe.waitForFinished(120000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        throw std::runtime_error("the probe failed: " + probe.readAllStandardError().toStdString());
    }
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    const qsizetype newline = output.indexOf(u'\n');
    return {output.left(newline).toInt(), output.mid(newline + 1).toStdString()};
}

}  // namespace qm::native::testing
