/*
 * Draws a row of three round window buttons and reports clicks on the first two as signals.
 * TrafficLights owns the buttons and passes two states down to them: whether the window is active,
 * which its owner sets, and whether the pointer is over the group, which it learns from enter and
 * leave events. Each button stores both, repaints on a change and picks its colours in
 * coloursOf().
 */
#include "traffic_lights.h"

#include <QHBoxLayout>
#include <QPainter>

namespace qm::runner {
namespace {

struct LightColours {
    QColor fill;
    QColor rim;
    QColor symbol;
};

// An inactive light and the zoom light in any state get the same grey with a fully transparent
// symbol. Only close and minimise have colours of their own.
LightColours coloursOf(TrafficLightButton::Kind kind, bool active, bool pressed) {
    if (!active || kind == TrafficLightButton::Kind::Zoom) {
        return {QColor(0x4A, 0x4A, 0x4D), QColor(0x3A, 0x3A, 0x3C), QColor(0, 0, 0, 0)};
    }
    LightColours colours;
    switch (kind) {
        case TrafficLightButton::Kind::Close:
            colours = {QColor(0xFF, 0x5F, 0x57), QColor(0xE0, 0x44, 0x3E),
                       QColor(0x4D, 0x00, 0x00)};
            break;
        case TrafficLightButton::Kind::Minimise:
            colours = {QColor(0xFE, 0xBC, 0x2E), QColor(0xDE, 0xA1, 0x23),
                       QColor(0x99, 0x57, 0x00)};
            break;
        case TrafficLightButton::Kind::Zoom:
            break;
    }
    if (pressed) {
        // darker(125) divides the brightness by 1.25, so the close light's 255 drops to 204 while
        // it is held down. The rim and the symbol keep their colours.
        colours.fill = colours.fill.darker(125);
    }
    return colours;
}

}  // namespace

// The buttons take no keyboard focus, so clicking one does not move it away from the content. Zoom
// is disabled and therefore emits no clicked().
TrafficLightButton::TrafficLightButton(Kind kind, QWidget* parent)
    : QAbstractButton(parent), _kind(kind) {
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::NoFocus);
    switch (kind) {
        case Kind::Close:
            setAccessibleName(QStringLiteral("Close"));
            break;
        case Kind::Minimise:
            setAccessibleName(QStringLiteral("Minimise"));
            break;
        case Kind::Zoom:
            setAccessibleName(QStringLiteral("Zoom"));
            setEnabled(false);
            break;
    }
}

QSize TrafficLightButton::sizeHint() const {
    return {TrafficLights::diameter, TrafficLights::diameter};
}

void TrafficLightButton::setSymbolShown(bool shown) {
    _symbolShown = shown;
    update();
}

void TrafficLightButton::setWindowActive(bool active) {
    _windowActive = active;
    update();
}

void TrafficLightButton::paintEvent(QPaintEvent*) {
    // Hovering counts as active, so the lights regain their colours under the pointer even in an
    // inactive window.
    const LightColours colours = coloursOf(_kind, _windowActive || _symbolShown, isDown());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the pen's width: in a 12-pixel button the circle runs from 0.5 to 11.5, and
    // the 1-pixel rim fills the rest without being clipped.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colours.rim, 1.0));
    painter.setBrush(colours.fill);
    painter.drawEllipse(circle);

    if (!_symbolShown || !isEnabled()) {
        return;
    }
    const QPointF centre = circle.center();
    painter.setPen(QPen(colours.symbol, 1.2, Qt::SolidLine, Qt::RoundCap));
    constexpr qreal arm = 2.6;
    // Strokes are placed around the centre (6, 6): the cross reaches from 3.4 to 8.6 both ways,
    // the minus from 2.8 to 9.2.
    if (_kind == Kind::Close) {
        painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
    } else if (_kind == Kind::Minimise) {
        painter.drawLine(centre + QPointF(-3.2, 0), centre + QPointF(3.2, 0));
    }
}

TrafficLights::TrafficLights(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    _close = new TrafficLightButton(TrafficLightButton::Kind::Close, this);
    _minimise = new TrafficLightButton(TrafficLightButton::Kind::Minimise, this);
    _zoom = new TrafficLightButton(TrafficLightButton::Kind::Zoom, this);
    row->addWidget(_close);
    row->addWidget(_minimise);
    row->addWidget(_zoom);
    connect(_close, &QAbstractButton::clicked, this, &TrafficLights::closeRequested);
    connect(_minimise, &QAbstractButton::clicked, this, &TrafficLights::minimiseRequested);
    setFixedSize(sizeHint());
}

// 3 * 12 + 2 * 8 = 52 pixels wide and 12 high, matching the row's layout without margins.
QSize TrafficLights::sizeHint() const {
    return {3 * diameter + 2 * spacing, diameter};
}

void TrafficLights::setWindowActive(bool active) {
    for (TrafficLightButton* button : {_close, _minimise, _zoom}) {
        button->setWindowActive(active);
    }
}

// Moving from one button to the next stays inside this parent widget, so the symbols don't flicker
// between them.
void TrafficLights::enterEvent(QEnterEvent*) {
    setSymbolsShown(true);
}

void TrafficLights::leaveEvent(QEvent*) {
    setSymbolsShown(false);
}

void TrafficLights::setSymbolsShown(bool shown) {
    for (TrafficLightButton* button : {_close, _minimise, _zoom}) {
        button->setSymbolShown(shown);
    }
}

}  // namespace qm::runner
