/*
 * Turns the numbers of a running download into one line of text. detailLineFor decides from the
 * screen's fields whether a line is due at all; downloadDetailText then picks the wording by what
 * is known (speed, total, full size) and appends the time left. Strings are built anew on each
 * call and no state is kept.
 */
#include "screen/download_detail.h"

#include <algorithm>
#include <cmath>

#include "screen/main_app_fields.h"
#include "screen/screen_constants.h"
#include "screen/status_line.h"

namespace qm::screen {
namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

QString speedText(double bytesPerSecond) {
    return QString::number(bytesPerSecond / 1e6, 'f', 1) + QStringLiteral(" MB/s");
}

QString timeLeftText(double seconds) {
    // Rounding up with a floor of 1 avoids "about 0 s left": 0.3 s gives 1, 7.2 s gives 8.
    const qint64 wholeSeconds = std::max<qint64>(1, static_cast<qint64>(std::ceil(seconds)));
    if (wholeSeconds < 60) {
        return QStringLiteral("about %1 s left").arg(wholeSeconds);
    }
    // The unit is chosen after rounding: 90 s gives 2 min, while 3570 s rounds to 60 minutes and
    // so falls through to "about 1 h left".
    const qint64 minutes = std::llround(static_cast<double>(wholeSeconds) / 60.0);
    if (minutes < 60) {
        return QStringLiteral("about %1 min left").arg(minutes);
    }
    return QStringLiteral("about %1 h left")
        .arg(std::llround(static_cast<double>(wholeSeconds) / 3600.0));
}

}  // namespace

QString downloadDetailText(const DownloadDetail& detail) {
    if (detail.resuming) {
        return QStringLiteral("Resuming\u2026");
    }
    if (!detail.bytesPerSecond) {
        return {};
    }
    const double speed = *detail.bytesPerSecond;
    if (detail.total < 0) {
        return megabytesText(detail.received) + kSeparator + speedText(speed);
    }
    // With fullSize set, the first amount is the bytes to fetch, not those received, so it stays
    // still while the time left shrinks.
    QString text = detail.fullSize
                       ? megabytesText(detail.total) + QStringLiteral(" of ") +
                             megabytesText(*detail.fullSize) + QStringLiteral(" needed") +
                             kSeparator + speedText(speed)
                       : megabytesText(detail.received) + QStringLiteral(" of ") +
                             megabytesText(detail.total) + kSeparator + speedText(speed);
    const qint64 left = detail.total - detail.received;
    // The speed test also keeps the division below from dividing by zero.
    if (speed > 0 && left > 0) {
        text += kSeparator + timeLeftText(static_cast<double>(left) / speed);
    }
    return text;
}

QString detailLineFor(const MainAppFields& fields) {
    // A download of unknown total never counts as installing here, whatever the progress says.
    const bool installing =
        !fields._bytesOfUnknownTotal && !(fields._downloadProgress < installingThreshold);
    if (fields._downloadFailed || installing || !fields._downloadDetail) {
        return {};
    }
    return downloadDetailText(*fields._downloadDetail);
}

}  // namespace qm::screen
