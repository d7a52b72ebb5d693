// Calling the screen's own code from the UI toolkit's callbacks.
#pragma once

#include <functional>

namespace qm::screen {

// Runs callback, which the UI toolkit calls (a post-frame callback, a button's action). An
// exception escaping it is captured by the crash reporter as unhandled and goes no further, as
// it would not be caught by the toolkit either: it must not unwind through Qt's event dispatch.
void runReportingErrors(const std::function<void()>& callback);

}  // namespace qm::screen
