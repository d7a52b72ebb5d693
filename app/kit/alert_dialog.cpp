/*
 * Builds a one-button alert as a child widget that paints its own rounded card. The constructor
 * lays out the rows, then sets size and colours. Clicks on the button and the Return, Enter and
 * Escape keys end in press() or dismiss(), which share closeDialog(); the _closed flag set there
 * turns later calls into no-ops, so closed() is emitted once per dialog.
 */
#include "kit/alert_dialog.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "kit/kit_theme.h"
#include "kit/large_push_button.h"

namespace qm::kit {
namespace {

constexpr qreal cornerRadius = 12.0;
constexpr int titlePixelSize = 14;
constexpr int messagePixelSize = 12;

QLabel* makeTextLabel(const QString& text, int pixelSize, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text only: the dialog shows its texts as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Ignored horizontally: a long unbreakable word must not widen the dialog.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// Scales to device pixels and then records the ratio, so the icon stays sharp at its logical size:
// at a ratio of 2 it is fitted into 128 by 128 pixels and drawn as 64 by 64. An icon that is not
// square keeps its proportions.
QPixmap scaledIcon(const QPixmap& icon, qreal devicePixelRatio) {
    if (icon.isNull()) {
        return {};
    }
    const int side = qRound(AlertDialog::iconSize * devicePixelRatio);
    QPixmap scaled = icon.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(devicePixelRatio);
    return scaled;
}

}  // namespace

AlertDialog::AlertDialog(AlertContent content, std::function<void()> onButton, QWidget* parent)
    : QWidget(parent), _content(std::move(content)), _onButton(std::move(onButton)) {
    setObjectName(QStringLiteral("qm_alert_dialog"));
    setAttribute(Qt::WA_NoMousePropagation);
    setAccessibleName(_content.title);
    setAccessibleDescription(_content.message);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 22, 20, 18);
    column->setSpacing(0);

    _icon = new QLabel(this);
    // Fixed even for a null icon, so the rows below keep their place.
    _icon->setFixedSize(iconSize, iconSize);
    _icon->setPixmap(scaledIcon(_content.icon, devicePixelRatioF()));
    _icon->setAlignment(Qt::AlignCenter);
    column->addWidget(_icon, 0, Qt::AlignHCenter);
    column->addSpacing(14);

    _title = makeTextLabel(_content.title, titlePixelSize, true, this);
    column->addWidget(_title);
    column->addSpacing(6);

    _message = makeTextLabel(_content.message, messagePixelSize, false, this);
    column->addWidget(_message);
    column->addSpacing(20);

    _button = new LargePushButton(_content.buttonLabel, this);
    _button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(_button);
    // Return and Enter press it: it is the dialog's default button, and says so to anyone reading
    // the widgets.
    _button->setDefault(true);
    connect(_button, &QPushButton::clicked, this, &AlertDialog::press);

    setFixedWidth(fixedWidth);
    // Sized once every row is in the layout, because the height comes from wrapping the texts: 280
    // less the two side margins of 20 leaves them 240.
    resize(fixedWidth, preferredHeight());
    setFocusProxy(_button);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(48);
    shadow->setOffset(0, 12);
    shadow->setColor(QColor(0, 0, 0, 150));
    setGraphicsEffect(shadow);

    applyTheme();
}

// A wrapped label's height depends on its width, so the plain size hint would not fit; it serves
// only a layout where nothing wraps.
int AlertDialog::preferredHeight() const {
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(fixedWidth)
                                         : layout()->totalSizeHint().height();
}

void AlertDialog::press() {
    if (_closed) {
        return;
    }
    std::function<void()> action = std::move(_onButton);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly.
    _onButton = nullptr;
    closeDialog();
    if (action) {
        action();
    }
}

void AlertDialog::dismiss() {
    if (_closed) {
        return;
    }
    _onButton = nullptr;
    closeDialog();
}

void AlertDialog::closeDialog() {
    // Set before the signal, so that a closed() handler calling press() or dismiss() returns at
    // once instead of closing twice.
    _closed = true;
    hide();
    Q_EMIT closed(this);
    // Deferred because this can run inside the button's clicked signal or a key handler, whose
    // objects must outlive the call.
    deleteLater();
}

void AlertDialog::applyTheme() {
    const Theme theme = themeFor(palette());
    // The colours go to the labels' palettes, not the dialog's: setting the dialog's own here
    // would raise PaletteChange and re-enter this method through changeEvent().
    for (auto [label, colour] :
         {std::pair{_title, theme.titleText}, {_message, theme.messageText}}) {
        QPalette labelPalette = label->palette();
        labelPalette.setColor(QPalette::WindowText, colour);
        label->setPalette(labelPalette);
    }
    update();
}

void AlertDialog::paintEvent(QPaintEvent*) {
    const Theme theme = themeFor(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Inset by half a pixel so that the 1-pixel border, centred on the outline, stays inside the
    // widget: at a width of 280 the outline runs from 0.5 to 279.5 and the stroke covers 0 to 280.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(card, theme.dialogBackground);
    painter.setPen(QPen(theme.dialogBorder, 1.0));
    painter.drawPath(card);
}

void AlertDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            press();
            return;
        case Qt::Key_Escape:
            dismiss();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void AlertDialog::mousePressEvent(QMouseEvent* event) {
    // A click on the dialog itself is not a click outside it.
    event->accept();
}

// Recolours an open dialog when the palette changes, for example on a switch between light and
// dark.
void AlertDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        applyTheme();
    }
    QWidget::changeEvent(event);
}

// Ignores the direction, so Shift+Tab lands on the button as well; returning true tells Qt that
// the focus move is done.
bool AlertDialog::focusNextPrevChild(bool) {
    // One button: Tab must not wander to the widgets under the barrier.
    _button->setFocus(Qt::TabFocusReason);
    return true;
}

}  // namespace qm::kit
