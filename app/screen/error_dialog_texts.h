// Which dialog an error gets, decided from the error's text alone.
//
// Contract
// - The authorization-cancel text is tested first: a refused authorization wrapped in a network
//   error is still a permission failure.
// - Then networkErrorMarker: a network failure.
// - Anything else, the empty text included, is a generic failure.
// - The dialog texts are fixed per kind; the error's own text is never shown.
#pragma once

#include <QString>

namespace qm::screen {

enum class ErrorKind { Permission, Network, Generic };

struct DialogTexts {
    QString title;
    QString message;
    QString buttonLabel;
};

ErrorKind classifyError(const QString& errorText);
DialogTexts errorDialogTexts(ErrorKind kind);
DialogTexts runningDialogTexts();

}  // namespace qm::screen
