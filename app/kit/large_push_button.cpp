/*
 * Paints a QPushButton by hand and sizes it from its label. The font and the minimum size feed the
 * layout through the size hints, while painting picks its colours from the button's current state
 * on each repaint. The two focus handlers record how focus arrived, and painting reads that flag
 * to decide on the ring.
 */
#include "kit/large_push_button.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "kit/kit_theme.h"

namespace qm::kit {
namespace {

constexpr int horizontalPadding = 20;
constexpr int verticalPadding = 8;
constexpr qreal cornerRadius = 7.0;

}  // namespace

LargePushButton::LargePushButton(const QString& label, QWidget* parent)
    : QPushButton(label, parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setLabelPixelSize(13);
}

void LargePushButton::setLabelPixelSize(int pixelSize) {
    QFont labelFont = font();
    labelFont.setPixelSize(pixelSize);
    labelFont.setWeight(QFont::Medium);
    setFont(labelFont);
    updateGeometry();
}

void LargePushButton::setMinimumTouchSize(const QSize& size) {
    _minimumTouchSize = size;
    updateGeometry();
}

// With a label 100 wide and 16 high the content is 140 by 32; a label 10 wide gives 50, which
// expandedTo() raises to the default minimum width of 64.
QSize LargePushButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const QSize content(metrics.horizontalAdvance(text()) + 2 * horizontalPadding,
                        metrics.height() + 2 * verticalPadding);
    return content.expandedTo(_minimumTouchSize);
}

// Leaves the label out, so a layout may squeeze the button until paintEvent() elides the text.
QSize LargePushButton::minimumSizeHint() const {
    return _minimumTouchSize;
}

void LargePushButton::paintEvent(QPaintEvent*) {
    const Theme theme = themeFor(palette());
    QColor fill = theme.accent;
    QColor label = theme.onAccent;
    // The first match wins: disabled hides pressed, and pressed hides hovered.
    if (!isEnabled()) {
        fill = theme.disabledFill;
        label = theme.disabledText;
    } else if (isDown()) {
        fill = theme.accentPressed;
    } else if (underMouse()) {
        fill = theme.accentHovered;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(body, cornerRadius, cornerRadius);
    painter.fillPath(shape, fill);

    if (hasFocus() && _keyboardFocus) {
        QColor ring = theme.accent;
        ring.setAlpha(110);
        painter.setPen(QPen(ring, 2.0));
        painter.drawRoundedRect(body.adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
    }

    painter.setPen(label);
    painter.setFont(font());
    // Keeps 10 pixels free on each side where sizeHint() reserves 20, so a button slightly
    // narrower than its hint still shows the whole label.
    const QRect textArea = rect().adjusted(horizontalPadding / 2, 0, -horizontalPadding / 2, 0);
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textArea.width());
    painter.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void LargePushButton::focusInEvent(QFocusEvent* event) {
    _keyboardFocus =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QPushButton::focusInEvent(event);
}

void LargePushButton::focusOutEvent(QFocusEvent* event) {
    _keyboardFocus = false;
    QPushButton::focusOutEvent(event);
}

}  // namespace qm::kit
