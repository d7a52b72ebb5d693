// Opening the kit's alert dialogs modally over a window.
//
// Contract
// - showAlert() opens the dialog over the whole window of `over` (its top-level widget) behind
//   the window's modal barrier and returns at once; nothing waits for the dialog's result.
// - onButton runs only when the dialog's button is pressed, after the dialog has closed.
// - Test hook: queueAlertAnswer() answers the next dialog that opens, on the following turn of
//   the event loop, as a press of its button or as a click outside it; each queued answer is
//   used by one dialog, in order.
#pragma once

#include <QList>
#include <functional>

#include "kit/alert_dialog.h"

namespace qm::kit {

AlertDialog* showAlert(QWidget* over, AlertContent content, std::function<void()> onButton);

// The alerts open over the window of `widget`, bottom first.
QList<AlertDialog*> openAlerts(const QWidget* widget);

enum class AlertAnswer { PressButton, ClickOutside };

void queueAlertAnswer(AlertAnswer answer);
void clearAlertAnswers();

}  // namespace qm::kit
