// The status line under the progress bar, decided from the screen's fields.
//
// Contract
// - Failed: the failure text in red, whatever the progress.
// - A download of unknown total: the downloading text with the amount received in decimal
//   megabytes, one digit after the point ("12.3 MB").
// - Progress below the installing threshold: the downloading text with the percentage, one
//   digit after the point, rounded to the nearest tenth ("45.7%").
// - Otherwise (the threshold or more, or not a number): the installing text.
#pragma once

#include <QRgb>
#include <QString>

#include "screen/main_app_fields.h"

namespace qm::screen {

struct StatusLine {
    QString text;
    QRgb colour;
};

StatusLine statusLineFor(const MainAppFields& fields);

// 0.4567 → "45.7%".
QString percentText(double progress);
// 12'345'678 → "12.3 MB" (1 MB = 1'000'000 bytes).
QString megabytesText(qint64 bytes);

}  // namespace qm::screen
