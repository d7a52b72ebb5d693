// One envelope POSTed with a plain (or TLS) socket and blocking waits, for a process that is
// about to die and whose event loop may never run again. Usable from any thread.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

#include "crash/dsn.h"

namespace qm::crash {

// True when the server answered with a 2xx status before the deadline.
bool sendEnvelopeBlocking(const Dsn& dsn, const QByteArray& envelope, QDeadlineTimer deadline);

}  // namespace qm::crash
