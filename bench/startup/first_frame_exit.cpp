#include "first_frame_exit.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace qm::bench {

FirstFrameExit::FirstFrameExit(std::function<bool(QWidget*)> isScreen)
    : isScreen(std::move(isScreen)) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool FirstFrameExit::eventFilter(QObject* watched, QEvent* event) {
    if (!painted && event->type() == QEvent::Paint && watched->isWidgetType() &&
        isScreen(static_cast<QWidget*>(watched))) {
        painted = true;
        // The paint event is being delivered now; the frame is complete on the next turn.
        QTimer::singleShot(0, [] { _exit(0); });
    }
    return false;
}

}  // namespace qm::bench
