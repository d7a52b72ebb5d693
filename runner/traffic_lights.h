// The macOS-style window controls drawn at the top-left of a frameless window: close (red),
// minimise (yellow) and zoom (green, shown disabled because the window has a fixed layout).
//
// Contract
// - Each control is a QAbstractButton with an accessible name; clicked() of the close and
//   minimise controls is forwarded as closeRequested() and minimiseRequested().
// - The symbols (× and −) appear while the pointer is over the group, as on macOS; the colours
//   turn grey while the window is inactive.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

namespace qm::runner {

class TrafficLightButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind { Close, Minimise, Zoom };

    TrafficLightButton(Kind kind, QWidget* parent);

    Kind kind() const { return _kind; }
    void setSymbolShown(bool shown);
    void setWindowActive(bool active);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind _kind;
    bool _symbolShown = false;
    bool _windowActive = true;
};

class TrafficLights : public QWidget {
    Q_OBJECT

public:
    static constexpr int diameter = 12;
    static constexpr int spacing = 8;

    explicit TrafficLights(QWidget* parent);

    TrafficLightButton* closeButton() const { return _close; }
    TrafficLightButton* minimiseButton() const { return _minimise; }
    void setWindowActive(bool active);

    QSize sizeHint() const override;

Q_SIGNALS:
    void closeRequested();
    void minimiseRequested();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setSymbolsShown(bool shown);

    TrafficLightButton* _close;
    TrafficLightButton* _minimise;
    TrafficLightButton* _zoom;
};

}  // namespace qm::runner
