// The std::terminate handler: reports the exception in flight (handled = false, level
// "fatal") with a bounded blocking send, since the event loop may never run again, then lets
// the previous handler end the process.
#pragma once

namespace qm::crash {

// Called by start() when the reporter is enabled; installing twice keeps the first previous
// handler.
void installTerminateHandler();

// Puts the handler that installTerminateHandler() replaced back.
void restoreTerminateHandler();

// How long the dying process waits for the server at most.
inline constexpr int terminateFlushMs = 2000;

}  // namespace qm::crash
