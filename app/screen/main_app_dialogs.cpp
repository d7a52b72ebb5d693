// The dialogs of the installer screen: the error dialog with its classification and the
// "Application Running" dialog.
#include <QPointer>

#include "kit/alerts.h"
#include "screen/callback_guard.h"
#include "screen/logo.h"
#include "screen/main_app.h"
#include "screen/main_app_state.h"
#include "screen/screen_texts.h"

namespace qm::screen {

// The kind drives both the wording and the button: a dialog labelled Retry gets an action that
// starts a new attempt, a dialog with another label gets none.
void MainAppState::_showErrorDialog(const std::exception& error) {
    const ErrorKind kind = classifyError(QString::fromUtf8(error.what()));
    if (kind == ErrorKind::Generic) {
        // Makes the manual download button visible at the next build and suppresses the detail
        // line.
        setState([](MainAppFields& fields) { fields._downloadFailed = true; });
    }
    const DialogTexts dialogTexts = errorDialogTexts(kind);
    std::function<void()> onButton;
    if (dialogTexts.buttonLabel == texts::retryLabel()) {
        // The alert may still hold this action when the state is gone, so it keeps a guarded
        // pointer instead of this.
        const QPointer<MainAppState> self(this);
        onButton = [self] {
            if (self) {
                // Works only because _startDownload clears _attemptRunning before the error
                // handling opens the dialog; otherwise the call would return at once.
                self->_handleInstallation();
            }
        };
    }
    _showDialog(dialogTexts, std::move(onButton));
}

void MainAppState::_showRunningDialog() {
    _showDialog(runningDialogTexts(), nullptr);
}

void MainAppState::_showDialog(const DialogTexts& dialogTexts, std::function<void()> onButton) {
    std::function<void()> guarded;
    if (onButton) {
        // An absent action stays empty instead of being wrapped: calling an empty std::function
        // throws, and the wrapper would report that as a crash.
        guarded = [onButton = std::move(onButton)] { runReportingErrors(onButton); };
    }
    kit::showAlert(_screen,
                   kit::AlertContent{
                       .icon = logoPixmap(),
                       .title = dialogTexts.title,
                       .message = dialogTexts.message,
                       .buttonLabel = dialogTexts.buttonLabel,
                   },
                   std::move(guarded));
}

}  // namespace qm::screen
