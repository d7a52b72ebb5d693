// The termination requests the process receives (SIGTERM, SIGINT, SIGHUP: a logout, a shutdown,
// Ctrl-C in a terminal) as a signal on the event loop, so that the installer can end as when its
// window is closed: the application quits normally, and what it cleans up on quitting (the
// partial image of a running download) is cleaned up.
//
// Contract
// - While an instance exists, the three signals no longer end the process at once; each one
//   delivers received(signal) on the event loop of the thread that made the instance.
// - The signal handler only writes one byte to a socket pair (the self-pipe pattern): it
//   allocates nothing and touches no Qt state.
// - Destroying the instance restores the handlers that were in place before. One instance at a
//   time per process.
#pragma once

#include <QObject>
#include <array>
#include <csignal>

#include "base/unique_fd.h"

class QSocketNotifier;

namespace qm::runner {

class TerminationRequests : public QObject {
    Q_OBJECT
public:
    // Throws std::runtime_error when the socket pair or a handler cannot be set up.
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

Q_SIGNALS:
    void received(int signal);

private:
    void onReadable();

    // The socket pair: the handler writes to the first, the event loop reads the second.
    UniqueFd _writeEnd;
    UniqueFd _readEnd;
    std::array<struct sigaction, 3> _previous{};
    QSocketNotifier* _notifier = nullptr;
};

}  // namespace qm::runner
