#include "support/unprivileged_probe.h"

#include <grp.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>
#include <stdexcept>

#include "support/scratch_folder.h"

namespace qm::native::testing {

namespace fs = std::filesystem;

ProbeResult runProbeAsNobody(const std::vector<std::string>& arguments,
                             const std::string& fakePkexecLog) {
    QProcess probe;
    probe.setProgram(QStringLiteral(QM_NB_PROBE_PATH));
    QStringList argumentList;
    for (const std::string& argument : arguments) {
        argumentList.append(QString::fromStdString(argument));
    }
    probe.setArguments(argumentList);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QM_FAKE_PKEXEC_LOG"), QString::fromStdString(fakePkexecLog));
    probe.setProcessEnvironment(environment);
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

void installFakePkexec(std::optional<int> exitCode, bool grantsAuthorization) {
    const std::string pkexec = QM_NB_TEST_PKEXEC;
    std::error_code ignored;
    fs::remove(pkexec, ignored);
    makeFolder(fs::path(pkexec).parent_path().parent_path().string(), 0755);
    makeFolder(fs::path(pkexec).parent_path().string(), 0755);
    if (exitCode) {
        const std::string grant = grantsAuthorization ? "[ \"$*\" = /bin/true ] && exit 0\n" : "";
        writeFile(pkexec,
                  "#!/bin/sh\n" + grant + "printf '%s\\n' \"$@\" > \"$QM_FAKE_PKEXEC_LOG\"\nexit " +
                      std::to_string(*exitCode) + "\n",
                  0755);
    }
}

std::string freshApplicationsFolder() {
    const std::string folder = QM_NB_TEST_APPLICATIONS_DIR;
    fs::remove_all(folder);
    makeFolder(fs::path(folder).parent_path().string(), 0755);
    makeFolder(folder, 0755);
    return folder;
}

}  // namespace qm::native::testing
