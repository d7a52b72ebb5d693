/*
 * Opens alerts on a window's modal barrier and, if an answer was queued beforehand, plays it on
 * the new dialog. The queue is one static shared by all windows and has no lock.
 */
#include "kit/alerts.h"

#include <QQueue>
#include <QTimer>

#include "kit/modal_barrier.h"

namespace qm::kit {
namespace {

QQueue<AlertAnswer>& queuedAnswers() {
    static QQueue<AlertAnswer> answers;
    return answers;
}

}  // namespace

AlertDialog* showAlert(QWidget* over, AlertContent content, std::function<void()> onButton) {
    ModalBarrier* barrier = ModalBarrier::over(over);
    auto* dialog = new AlertDialog(std::move(content), std::move(onButton), barrier);
    barrier->push(dialog);

    if (!queuedAnswers().isEmpty()) {
        const AlertAnswer answer = queuedAnswers().dequeue();
        // The dialog is the timer's context object, so the lambda does not run if the dialog is
        // destroyed first; the delay lets the caller receive the pointer before it closes.
        QTimer::singleShot(0, dialog, [dialog, answer] {
            if (answer == AlertAnswer::PressButton) {
                dialog->press();
            } else {
                dialog->dismiss();
            }
        });
    }
    return dialog;
}

QList<AlertDialog*> openAlerts(const QWidget* widget) {
    const ModalBarrier* barrier = ModalBarrier::find(widget);
    return barrier ? barrier->dialogs() : QList<AlertDialog*>{};
}

void queueAlertAnswer(AlertAnswer answer) {
    queuedAnswers().enqueue(answer);
}

void clearAlertAnswers() {
    queuedAnswers().clear();
}

}  // namespace qm::kit
