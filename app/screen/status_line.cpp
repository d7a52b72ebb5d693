/*
 * Chooses the status text and its colour from the screen's fields, the first matching case
 * winning: failure, unknown total, progress below the threshold, installing.
 */
#include "screen/status_line.h"

#include "screen/screen_constants.h"
#include "screen/screen_texts.h"

namespace qm::screen {

QString percentText(double progress) {
    // One digit is kept by rounding, so 0.9899, still below the threshold, already reads "99.0%".
    return QString::number(progress * 100.0, 'f', 1) + u'%';
}

QString megabytesText(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

StatusLine statusLineFor(const MainAppFields& fields) {
    if (fields._downloadFailed) {
        return {texts::downloadFailed(), failureTextColour};
    }
    // Tested before the progress, which is not consulted while the total is unknown.
    if (fields._bytesOfUnknownTotal) {
        return {texts::downloadingPrefix() + megabytesText(*fields._bytesOfUnknownTotal),
                statusTextColour};
    }
    // Written so that a progress that is not a number falls through to the installing text.
    if (fields._downloadProgress < installingThreshold) {
        return {texts::downloadingPrefix() + percentText(fields._downloadProgress),
                statusTextColour};
    }
    return {texts::installing(), statusTextColour};
}

}  // namespace qm::screen
