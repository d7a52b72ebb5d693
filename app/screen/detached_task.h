// Starting a coroutine without waiting for it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

namespace qm::screen {

// Runs task to its end on the event loop; nobody waits for it. An exception that escapes the
// task is reported to the crash reporter and goes no further.
void launchDetached(QCoro::Task<> task);

// Runs callback, which the UI toolkit calls (a post-frame callback, a dialog button's action);
// an exception escaping it is reported to the crash reporter instead of unwinding through Qt.
void runReportingErrors(const std::function<void()>& callback);

}  // namespace qm::screen
