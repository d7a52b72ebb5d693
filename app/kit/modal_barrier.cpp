/*
 * Stacks alert dialogs on a child widget that covers a window, and filters events so that the
 * widgets below get no input. Opening a dialog reparents it, shows the barrier and turns on an
 * application-wide event filter; each closed() signal drops one dialog, and the last one turns the
 * filter off and hides the barrier. A second filter, on the window alone, stays installed and
 * follows its resizes.
 */
#include "kit/modal_barrier.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "kit/alert_dialog.h"
#include "kit/kit_theme.h"

namespace qm::kit {
namespace {

const QString barrierName = QStringLiteral("qm_modal_barrier");

bool isInputEvent(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}

}  // namespace

ModalBarrier* ModalBarrier::over(QWidget* widget) {
    QWidget* window = widget->window();
    if (ModalBarrier* existing = find(window)) {
        return existing;
    }
    return new ModalBarrier(window);
}

// Looks only at direct children of the top-level widget, since the constructor makes the window
// the barrier's parent.
ModalBarrier* ModalBarrier::find(const QWidget* widget) {
    return widget->window()->findChild<ModalBarrier*>(barrierName, Qt::FindDirectChildrenOnly);
}

ModalBarrier::ModalBarrier(QWidget* window) : QWidget(window), _window(window) {
    setObjectName(barrierName);
    setGeometry(window->rect());
    window->installEventFilter(this);
    hide();
}

void ModalBarrier::push(AlertDialog* dialog) {
    // setParent() hides a widget, so the dialog's show() has to come after it.
    dialog->setParent(this);
    _stack.append(dialog);
    connect(dialog, &AlertDialog::closed, this, &ModalBarrier::onDialogClosed);

    setGeometry(_window->rect());
    show();
    raise();
    dialog->show();
    dialog->raise();
    placeDialogs();
    setBlocking(true);
    focusTopDialog();
}

QList<AlertDialog*> ModalBarrier::dialogs() const {
    QList<AlertDialog*> open;
    for (const QPointer<AlertDialog>& dialog : _stack) {
        // An entry whose dialog was destroyed has become null and is skipped, as is one already
        // closed.
        if (dialog && !dialog->isClosed()) {
            open.append(dialog);
        }
    }
    return open;
}

AlertDialog* ModalBarrier::topDialog() const {
    const QList<AlertDialog*> open = dialogs();
    return open.isEmpty() ? nullptr : open.last();
}

void ModalBarrier::onDialogClosed(AlertDialog* dialog) {
    _stack.removeAll(dialog);
    if (dialogs().isEmpty()) {
        setBlocking(false);
        hide();
        return;
    }
    focusTopDialog();
}

void ModalBarrier::placeDialogs() {
    for (AlertDialog* dialog : dialogs()) {
        const int height = dialog->preferredHeight();
        const int x = qMax(0, (width() - AlertDialog::fixedWidth) / 2);
        // A barrier 600 high puts a dialog 200 high at y 200; one 150 high would give -25, which
        // qMax() turns into 0 so that the dialog's top stays in view.
        const int y = qMax(0, (this->height() - height) / 2);
        dialog->setGeometry(x, y, AlertDialog::fixedWidth, height);
    }
}

void ModalBarrier::focusTopDialog() {
    if (AlertDialog* top = topDialog()) {
        top->setFocus(Qt::OtherFocusReason);
    }
}

// True for the window itself as well; false for the barrier, the dialogs inside it, widgets of
// other windows and objects that are not widgets.
bool ModalBarrier::isBeneath(QObject* object) const {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || widget->window() != _window) {
        return false;
    }
    return widget != this && !isAncestorOf(widget);
}

void ModalBarrier::setBlocking(bool blocking) {
    if (blocking == _blocking) {
        return;
    }
    _blocking = blocking;
    if (blocking) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool ModalBarrier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Resize) {
        setGeometry(_window->rect());
        placeDialogs();
        return false;
    }
    if (!_blocking || !isBeneath(watched)) {
        return false;
    }
    if (event->type() == QEvent::FocusIn) {
        // Focus moved beneath the barrier (by a click before it opened, or by code): give it back.
        QTimer::singleShot(0, this, &ModalBarrier::focusTopDialog);
        // The widget still gets its FocusIn; focus moves to the dialog once the event loop runs
        // again.
        return false;
    }
    return isInputEvent(event->type());
}

void ModalBarrier::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeFor(palette()).barrier);
}

void ModalBarrier::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from passing on to the parent window.
    event->accept();
    if (AlertDialog* top = topDialog()) {
        top->dismiss();
    }
}

}  // namespace qm::kit
