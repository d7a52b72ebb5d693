#include "main_window.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "traffic_lights.h"
#include "window_drag_area.h"

namespace qm::runner {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_QuitOnClose);
    // The black is painted, not put in the palette: the palette stays the system's, from which
    // the control kit takes its light or dark look.

    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    // The window keeps the frame it was given, whatever the content would like.
    _layout->setSizeConstraint(QLayout::SetNoConstraint);

    _dragArea = new WindowDragArea(this);
    _trafficLights = new TrafficLights(this);
    connect(_trafficLights, &TrafficLights::closeRequested, this, &QWidget::close);
    connect(_trafficLights, &TrafficLights::minimiseRequested, this, &QWidget::showMinimized);
    placeControls();
}

QSize MainWindow::sizeHint() const {
    return {600, 480};
}

void MainWindow::setContent(QWidget* content) {
    const QRect frame = geometry();
    if (_content) {
        _layout->removeWidget(_content);
        _content->deleteLater();
    }
    _content = content;
    _layout->addWidget(content);
    setWindowTitle(content->windowTitle());
    setGeometry(frame);
    placeControls();
}

void MainWindow::bringToFront() {
    raise();
    activateWindow();
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        _trafficLights->setWindowActive(isActiveWindow());
    }
    QWidget::changeEvent(event);
}

void MainWindow::placeControls() {
    _dragArea->setGeometry(0, 0, width(), WindowDragArea::height);
    _trafficLights->move(trafficLightsOrigin);
    // Above the content, in this order, so that the controls take clicks before the strip.
    _dragArea->raise();
    _trafficLights->raise();
}

}  // namespace qm::runner
