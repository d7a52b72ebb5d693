#include "release_server_process.h"

#include <signal.h>
#include <sys/prctl.h>

#include <stdexcept>

namespace qm::bench {

namespace {

constexpr int startTimeoutMs = 20000;

}  // namespace

ReleaseServerProcess::ReleaseServerProcess(const QString& program, const QStringList& arguments) {
    // The server goes with the bench even when the bench is killed.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    if (!process_.waitForStarted(startTimeoutMs)) {
        throw std::runtime_error("Could not start " + program.toStdString() + ": " +
                                 process_.errorString().toStdString());
    }
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(startTimeoutMs)) {
            throw std::runtime_error(program.toStdString() + " did not print its URL: " +
                                     process_.errorString().toStdString());
        }
    }
    baseUrl_ = QUrl(QString::fromUtf8(process_.readLine().trimmed()));
    if (!baseUrl_.isValid() || baseUrl_.host() != u"127.0.0.1") {
        throw std::runtime_error(program.toStdString() + " printed no local URL");
    }
}

ReleaseServerProcess::~ReleaseServerProcess() {
    process_.kill();
    process_.waitForFinished(-1);
}

}  // namespace qm::bench
