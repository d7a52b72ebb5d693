#include "termination_requests.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qm::runner {
namespace {

// _previous runs parallel to this array, so its size must grow with it.
constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// The write end of the socket pair, for the handler; -1 when no instance exists.
volatile sig_atomic_t gWriteSocket = -1;

// May interrupt any code, so it sticks to write(), which is async-signal-safe, and puts errno back
// for the code it interrupted.
void onSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (gWriteSocket >= 0) {
        // Nothing to do if it fails: the socket's buffer already holds requests enough.
        [[maybe_unused]] const ssize_t written = ::write(gWriteSocket, &byte, 1);
    }
    errno = savedErrno;
}

std::runtime_error systemError(const char* what) {
    return std::runtime_error(std::string("Cannot watch for termination requests: ") + what + ": " +
                              std::strerror(errno));
}

}  // namespace

TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) != 0) {
        throw systemError("socketpair");
    }
    _writeEnd = UniqueFd(sockets[0]);
    _readEnd = UniqueFd(sockets[1]);
    gWriteSocket = _writeEnd.get();
    _notifier = new QSocketNotifier(_readEnd.get(), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &TerminationRequests::onReadable);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (::sigaction(kSignals[i], &action, &_previous[i]) != 0) {
            const std::runtime_error error = systemError("sigaction");
            // The socket pair closes with the failed construction: a handler already set
            // writes nothing.
            gWriteSocket = -1;
            throw error;
        }
    }
}

TerminationRequests::~TerminationRequests() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &_previous[i], nullptr);
    }
    gWriteSocket = -1;
}

void TerminationRequests::onReadable() {
    unsigned char byte = 0;
    while (::read(_readEnd.get(), &byte, 1) == 1) {
        Q_EMIT received(byte);
    }
}

}  // namespace qm::runner
