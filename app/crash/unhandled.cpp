/*
 * Reports exceptions that nobody caught as events of level Error, marked as not handled. A given
 * exception, the one in flight and one escaping a detached coroutine all end in submitUnhandled(),
 * provided the hub is enabled.
 */
#include "crash/unhandled.h"

#include "crash/current_exception.h"
#include "crash/hub.h"

namespace qm::crash {
namespace {

// A failure while reporting ends in diagnose(), since an exception leaving a noexcept function
// would terminate the process.
void submitUnhandled(const ExceptionInfo& exception) noexcept {
    try {
        submitEvent(exceptionEvent(currentContext(), exception, Level::Error));
    } catch (...) {
        diagnose(QStringLiteral("capturing an unhandled error failed"));
    }
}

QCoro::Task<> awaitCapturingEscapes(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Must stay inside the catch block: only there is the escaped exception the current one.
        captureCurrentExceptionUnhandled();
    }
}

}  // namespace

void captureUnhandled(const std::exception& error) {
    if (hub().enabled) {
        submitUnhandled(describe(error, false));
    }
}

void captureCurrentExceptionUnhandled() {
    if (hub().enabled) {
        submitUnhandled(describeCurrentException(false));
    }
}

void runDetached(QCoro::Task<> task) {
    // The coroutine frame outlives this handle: QCoro frees it when the coroutine finishes.
    [[maybe_unused]] auto detached = awaitCapturingEscapes(std::move(task));
}

}  // namespace qm::crash
