/*
 * Filters the application's events until a paint reaches the window's content, then removes itself
 * and calls back through a zero timer. The application object must exist before the watch does.
 */
#include "first_frame_watch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "main_window.h"

namespace qm::runner {

FirstFrameWatch::FirstFrameWatch(const MainWindow& window, std::function<void()> shown)
    : _window(window), _shown(std::move(shown)) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool FirstFrameWatch::eventFilter(QObject* watched, QEvent* event) {
    if (_painted || event->type() != QEvent::Paint || !watched->isWidgetType()) {
        return false;
    }
    // Asked anew at each paint, since the content may be attached or replaced after construction.
    const QWidget* content = _window.content();
    const auto* painted = static_cast<QWidget*>(watched);
    if (content != nullptr && (painted == content || content->isAncestorOf(painted))) {
        _painted = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // The paint event is being delivered now; the frame is complete on the next turn.
        QTimer::singleShot(0, this, [this] { _shown(); });
    }
    // The filter only observes: false lets the event reach its widget.
    return false;
}

}  // namespace qm::runner
