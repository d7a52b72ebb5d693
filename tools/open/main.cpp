// qm-open <bundle>: starts the bundle's executable detached, in its Contents/MacOS folder, and
// exits 0 once it has started; exits 1 with a message on standard error otherwise.
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <cstdio>

#include "base/errors.h"
#include "bundle_executable.h"

namespace {

void start(const QString& executable) {
    QProcess process;
    process.setProgram(executable);
    process.setArguments({});
    process.setWorkingDirectory(QFileInfo(executable).absolutePath());
    // The application outlives this launcher and whoever ran it: it must not inherit their pipes,
    // or its first write after they close kills it with SIGPIPE.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        throw qm::Error(
            QStringLiteral("cannot start %1: %2").arg(executable, process.errorString()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fputs("usage: qm-open <bundle>\n", stderr);
        return 2;
    }
    try {
        start(qm::open::bundleExecutable(args[1]));
        return 0;
    } catch (const qm::Error& error) {
        std::fprintf(stderr, "qm-open: %s\n", error.what());
        return 1;
    }
}
