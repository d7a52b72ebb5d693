// The local release server as a child process of the bench: its own process, as a real image
// server would be, so its work never runs on the measured event loop.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace qm::bench {

class ReleaseServerProcess {
public:
    // Starts program (qm-release-server) on 127.0.0.1 with a free port, and any further
    // arguments, and waits for the base URL it prints first. Throws std::runtime_error saying
    // why when it does not come up.
    explicit ReleaseServerProcess(const QString& program, const QStringList& arguments = {});
    // Stops the server and waits for its end.
    ~ReleaseServerProcess();
    ReleaseServerProcess(const ReleaseServerProcess&) = delete;
    ReleaseServerProcess& operator=(const ReleaseServerProcess&) = delete;

    const QUrl& baseUrl() const { return _baseUrl; }

private:
    QProcess _process;
    QUrl _baseUrl;
};

}  // namespace qm::bench
