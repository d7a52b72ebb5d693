// The download progress bar: a thin determinate bar with rounded ends, drawn by hand.
//
// Contract
// - progressBarLookFor() holds the share to 0–1 (not a number counts as 0), so the bar is never
//   over- or under-filled and never indeterminate.
// - ProgressBar is a QProgressBar (range 0–10000) so that accessibility tools read its name and
//   value; only its painting is its own.
#pragma once

#include <QColor>
#include <QProgressBar>
#include <QString>

namespace qm::screen {

struct ProgressBarLook {
    double value = 0.0;  // filled share, 0 to 1
    QColor fill;
    QColor track;
    qreal cornerRadius = 0.0;
    QString accessibleName;
};

ProgressBarLook progressBarLookFor(double downloadProgress);

class ProgressBar : public QProgressBar {
    Q_OBJECT

public:
    static constexpr int steps = 10000;

    explicit ProgressBar(QWidget* parent = nullptr);

    void setLook(const ProgressBarLook& look);
    const ProgressBarLook& look() const { return _look; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProgressBarLook _look;
};

}  // namespace qm::screen
