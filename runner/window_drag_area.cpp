/*
 * Moves the window by its strip: a press first offers the drag to the window system, and only if
 * that declines do mouse moves shift the window.
 */
#include "window_drag_area.h"

#include <QMouseEvent>
#include <QWindow>

namespace qm::runner {

WindowDragArea::WindowDragArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(QStringLiteral("Window drag area"));
}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    QWindow* handle = window()->windowHandle();
    if (handle && handle->startSystemMove()) {
        return;
    }
    // A press at (500, 210) on a window at (400, 200) stores (100, 10); moving to (520, 230) then
    // puts the window at (420, 220).
    _grabOffset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event) {
    if (!_grabOffset || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    window()->move(event->globalPosition().toPoint() - *_grabOffset);
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
    // Ends the drag; later moves are ignored until another press.
    _grabOffset.reset();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace qm::runner
