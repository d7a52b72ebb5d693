/*
 * Maps an error to a dialog in two steps: classifyError searches the text for known markers, and
 * errorDialogTexts turns the resulting kind into fixed wording. The button label is more than
 * display: MainAppState compares it with the retry label to decide whether the button starts the
 * installation again.
 */
#include "screen/error_dialog_texts.h"

#include "base/errors.h"
#include "screen/screen_texts.h"

namespace qm::screen {

ErrorKind classifyError(const QString& errorText) {
    if (errorText.contains(texts::authorizationCanceled())) {
        return ErrorKind::Permission;
    }
    if (errorText.contains(QString::fromUtf8(networkErrorMarker))) {
        return ErrorKind::Network;
    }
    return ErrorKind::Generic;
}

DialogTexts errorDialogTexts(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Permission:
            return {texts::permissionErrorTitle(), texts::permissionErrorMessage(),
                    texts::retryLabel()};
        case ErrorKind::Network:
            return {texts::networkErrorTitle(), texts::networkErrorMessage(), texts::retryLabel()};
        case ErrorKind::Generic:
            break;
    }
    return {texts::genericErrorTitle(), texts::genericErrorMessage(), texts::closeLabel()};
}

DialogTexts runningDialogTexts() {
    return {texts::runningTitle(), texts::runningMessage(), texts::okLabel()};
}

}  // namespace qm::screen
