#include "crash/terminate_handler.h"

#include <QJsonDocument>
#include <atomic>
#include <cstdlib>
#include <exception>

#include "crash/blocking_sender.h"
#include "crash/current_exception.h"
#include "crash/fatal_signal_handler.h"
#include "crash/hub.h"

namespace qm::crash {
namespace {

std::terminate_handler previousHandler = nullptr;
bool installed = false;
std::atomic_flag reporting = ATOMIC_FLAG_INIT;

void reportTermination() {
    if (!hub().enabled || !hub().dsn) {
        return;
    }
    const QJsonObject event =
        exceptionEvent(currentContext(), describeCurrentException(false), Level::Fatal);
    if (hub().observer) {
        hub().observer(event);
    }
    const PendingEvent pending{event.value(QStringLiteral("event_id")).toString(),
                               QJsonDocument(event).toJson(QJsonDocument::Compact),
                               {}};
    const QDeadlineTimer deadline(terminateFlushMs);
    if (hub().transport) {
        hub().transport->sendQueuedBlocking(pending, deadline);
    } else {
        sendEnvelopeBlocking(*hub().dsn,
                             encodeEnvelope(pending, *hub().dsn, QDateTime::currentDateTimeUtc()),
                             deadline);
    }
}

[[noreturn]] void onTerminate() noexcept {
    // A second terminate (from another thread, or from inside the report) skips the report.
    if (!reporting.test_and_set()) {
        try {
            reportTermination();
        } catch (...) {
        }
        // The abort that follows is this termination, already reported: not a second crash.
        uninstallFatalSignalHandler();
    }
    if (previousHandler != nullptr) {
        previousHandler();  // the runtime's handler names the exception on stderr, then aborts
    }
    std::abort();
}

}  // namespace

void installTerminateHandler() {
    if (installed) {
        return;
    }
    previousHandler = std::set_terminate(&onTerminate);
    installed = true;
}

void restoreTerminateHandler() {
    if (!installed) {
        return;
    }
    std::set_terminate(previousHandler);
    previousHandler = nullptr;
    installed = false;
    reporting.clear();
}

}  // namespace qm::crash
