// The modal barrier: a child widget laid over a whole window that holds a stack of alert dialogs
// and takes every input meant for the widgets beneath it while a dialog is open.
//
// Contract
// - One barrier per window, created on first use (over()) and hidden while its stack is empty.
// - It always covers the window's whole area, following resizes, and is raised above the
//   window's other children when a dialog opens.
// - A mouse press on the barrier itself dismisses the top-most dialog (no action runs).
// - While shown, key, shortcut, mouse and wheel events meant for widgets of the same window that
//   lie outside the barrier are swallowed, and focus is held by the top-most dialog.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace qm::kit {

class AlertDialog;

class ModalBarrier : public QWidget {
    Q_OBJECT

public:
    // The barrier of window (the top-level widget of any widget given), made on first use.
    static ModalBarrier* over(QWidget* widget);
    // The barrier of window if one was made, else null.
    static ModalBarrier* find(const QWidget* widget);

    // Takes ownership of dialog, shows it centred above any dialog already open.
    void push(AlertDialog* dialog);
    // Open dialogs, bottom first.
    QList<AlertDialog*> dialogs() const;
    AlertDialog* topDialog() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    explicit ModalBarrier(QWidget* window);

    void onDialogClosed(AlertDialog* dialog);
    void placeDialogs();
    void focusTopDialog();
    bool isBeneath(QObject* object) const;
    void setBlocking(bool blocking);

    QWidget* _window;
    QList<QPointer<AlertDialog>> _stack;
    bool _blocking = false;
};

}  // namespace qm::kit
