// Capture of errors that no code of the installer catches. Such events carry
// mechanism.handled = false. Exceptions escaping a Qt event handler are covered by
// GuardedApplication (crash/guarded_application.h); std::terminate by the handler start()
// installs (crash/terminate_handler.h).
#pragma once

#include <QCoro/QCoroTask>
#include <exception>

namespace qm::crash {

// Captures error as unhandled (level "error": the process goes on).
void captureUnhandled(const std::exception& error);

// For use inside a catch block: captures the exception being handled, whatever its type.
void captureCurrentExceptionUnhandled();

// Lets task run on its own; an exception escaping it is captured as unhandled instead of being
// lost with the task.
void runDetached(QCoro::Task<> task);

}  // namespace qm::crash
