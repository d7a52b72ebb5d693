// The kit's large push button: a filled, rounded button in the accent colour with its label
// centred, in the look of a macOS default push button of the large control size.
//
// Contract
// - It is a QPushButton: clicked(), keyboard activation and accessibility work as usual.
// - The label is drawn centred on one line; a label wider than the button is elided, never
//   wrapped, so the button's height does not depend on its text.
// - Colours come from the kit theme of the button's own palette (light or dark).
#pragma once

#include <QPushButton>

namespace qm::kit {

class LargePushButton : public QPushButton {
    Q_OBJECT

public:
    explicit LargePushButton(const QString& label, QWidget* parent = nullptr);

    // Pixel size of the label's font (13 unless set).
    void setLabelPixelSize(int pixelSize);
    // The smallest size the button takes, whatever its label (32 high unless set).
    void setMinimumTouchSize(const QSize& size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QSize _minimumTouchSize{64, 32};
    // A focus ring is drawn only when focus arrived from the keyboard, as on macOS.
    bool _keyboardFocus = false;
};

}  // namespace qm::kit
