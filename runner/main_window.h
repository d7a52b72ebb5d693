// The installer's one window: frameless and black, with macOS-style window controls at the
// top-left drawn over the content, a drag strip along the top and no title text; the content
// reaches up to the top edge.
//
// Contract
// - setContent() fills the window with the content and keeps the geometry the window had
//   before: the content never resizes the window (its layout sets no size constraint).
// - The window takes its title (for the task bar and accessibility) from the content.
// - bringToFront() raises and activates the window.
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace qm::runner {

class TrafficLights;
class WindowDragArea;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // Where the controls sit, from the window's top-left corner.
    static constexpr QPoint trafficLightsOrigin{14, 14};

    explicit MainWindow(QWidget* parent = nullptr);

    void setContent(QWidget* content);
    QWidget* content() const { return _content; }

    TrafficLights* trafficLights() const { return _trafficLights; }
    WindowDragArea* dragArea() const { return _dragArea; }

    void bringToFront();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeControls();

    QVBoxLayout* _layout;
    QWidget* _content = nullptr;
    WindowDragArea* _dragArea;
    TrafficLights* _trafficLights;
};

}  // namespace qm::runner
