// A transparent strip along the top of a frameless window by which the user moves the window,
// as by a title bar.
//
// Contract
// - A left-button press asks the window system to move the window (QWindow::startSystemMove);
//   where the platform cannot, the strip moves the window itself while the button is held.
#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>

namespace qm::runner {

class WindowDragArea : public QWidget {
    Q_OBJECT

public:
    static constexpr int height = 28;

    explicit WindowDragArea(QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Where the press was, relative to the window's top-left, while moving by hand.
    std::optional<QPoint> _grabOffset;
};

}  // namespace qm::runner
