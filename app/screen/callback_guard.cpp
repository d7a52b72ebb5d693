/*
 * Invokes a callback inside a catch-all, so that even a non-standard exception ends in the crash
 * reporter.
 */
#include "screen/callback_guard.h"

#include "crash/unhandled.h"

namespace qm::screen {

void runReportingErrors(const std::function<void()>& callback) {
    try {
        callback();
    } catch (...) {
        crash::captureCurrentExceptionUnhandled();
    }
}

}  // namespace qm::screen
