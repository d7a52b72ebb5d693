/*
 * Starts a server as a child process and learns its address from the first line it prints. The
 * constructor returns only once that line has been read and accepted, and the destructor kills the
 * child.
 */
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
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Standard error goes straight to the bench's own, which leaves standard output to be read for
    // the URL.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    if (!_process.waitForStarted(startTimeoutMs)) {
        throw std::runtime_error("Could not start " + program.toStdString() + ": " +
                                 _process.errorString().toStdString());
    }
    while (!_process.canReadLine()) {
        // The limit applies to each wait, not to the whole start. A server that exits early also
        // ends the wait and throws.
        if (!_process.waitForReadyRead(startTimeoutMs)) {
            throw std::runtime_error(program.toStdString() + " did not print its URL: " +
                                     _process.errorString().toStdString());
        }
    }
    _baseUrl = QUrl(QString::fromUtf8(_process.readLine().trimmed()));
    // The host is compared as text, so a URL naming localhost is refused too.
    if (!_baseUrl.isValid() || _baseUrl.host() != u"127.0.0.1") {
        throw std::runtime_error(program.toStdString() + " printed no local URL");
    }
}

ReleaseServerProcess::~ReleaseServerProcess() {
    _process.kill();
    _process.waitForFinished(-1);
}

}  // namespace qm::bench
