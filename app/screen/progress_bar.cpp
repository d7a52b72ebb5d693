/*
 * Turns a download share into a look and paints it by hand. progressBarLookFor() makes the share
 * valid, setLook() stores the look and passes name and value to QProgressBar, and paintEvent()
 * draws from the stored look alone.
 */
#include "screen/progress_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "screen/screen_constants.h"
#include "screen/screen_texts.h"

namespace qm::screen {

ProgressBarLook progressBarLookFor(double downloadProgress) {
    // Not a number is tested first because std::clamp would hand it back unchanged. A share of 1.3
    // becomes 1.0.
    const double held = std::isnan(downloadProgress) ? 0.0 : std::clamp(downloadProgress, 0.0, 1.0);
    return ProgressBarLook{
        .value = held,
        .fill = QColor::fromRgba(progressFillColour),
        .track = QColor::fromRgba(progressTrackColour),
        .cornerRadius = progressCornerRadius,
        .accessibleName = texts::progressBarAccessibleName(),
    };
}

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, steps);
    setTextVisible(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setLook(progressBarLookFor(0.0));
}

void ProgressBar::setLook(const ProgressBarLook& look) {
    _look = look;
    setAccessibleName(look.accessibleName);
    // Rounded to the nearest step: 0.4567 of 10000 steps gives 4567.
    setValue(static_cast<int>(std::lround(look.value * steps)));
    // A look that changes just a colour or the radius leaves the value as it was, so the repaint
    // is requested here.
    update();
}

QSize ProgressBar::sizeHint() const {
    return {200, progressBarHeight};
}

QSize ProgressBar::minimumSizeHint() const {
    return {progressBarHeight * 2, progressBarHeight};
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), _look.cornerRadius, _look.cornerRadius);
    painter.fillPath(track, _look.track);

    // The fill is clipped to the track's rounded shape so that a small share still has rounded
    // corners on the left and a straight edge where it ends.
    painter.setClipPath(track);
    painter.fillRect(QRectF(0, 0, width() * _look.value, height()), _look.fill);
}

}  // namespace qm::screen
