/*
 * Runs each event through the base class's delivery and reports whatever it throws while that
 * exception is still the current one.
 */
#include "crash/guarded_application.h"

#include "crash/unhandled.h"

namespace qm::crash {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        captureCurrentExceptionUnhandled();
        return false;  // the event counts as not handled
    }
}

}  // namespace qm::crash
