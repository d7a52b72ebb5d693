// Colours of the control kit, chosen light or dark from the system palette.
//
// Contract
// - themeFor() looks only at the lightness of the palette's window colour: below the middle of
//   the scale is a dark system appearance, anything else is light.
// - The kit's widgets call themeFor() with their own palette whenever they paint, so a change of
//   the system appearance reaches them without a restart.
#pragma once

#include <QColor>
#include <QPalette>

namespace qm::kit {

struct Theme {
    bool dark = false;
    QColor dialogBackground;
    QColor dialogBorder;
    QColor titleText;
    QColor messageText;
    QColor accent;
    QColor accentHovered;
    QColor accentPressed;
    QColor onAccent;
    QColor disabledFill;
    QColor disabledText;
    QColor barrier;
};

bool isDarkPalette(const QPalette& palette);
Theme themeFor(const QPalette& palette);

}  // namespace qm::kit
