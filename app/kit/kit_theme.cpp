/*
 * Chooses the kit's colours from a widget's palette: isDarkPalette() classifies it and themeFor()
 * returns one of two fixed sets by value, so callers ask again after a palette change.
 */
#include "kit/kit_theme.h"

namespace qm::kit {

bool isDarkPalette(const QPalette& palette) {
    // Lightness runs from 0 to 255, so 128 splits it in the middle: a window colour of (44, 44,
    // 46) gives 45 and is dark, (246, 246, 246) gives 246 and is light.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

Theme themeFor(const QPalette& palette) {
    if (isDarkPalette(palette)) {
        return Theme{
            .dark = true,
            .dialogBackground = QColor(0x2C, 0x2C, 0x2E),
            .dialogBorder = QColor(255, 255, 255, 36),
            .titleText = QColor(0xF5, 0xF5, 0xF7),
            .messageText = QColor(0xC7, 0xC7, 0xCC),
            .accent = QColor(0x0A, 0x84, 0xFF),
            .accentHovered = QColor(0x33, 0x98, 0xFF),
            .accentPressed = QColor(0x08, 0x6A, 0xCC),
            .onAccent = QColor(Qt::white),
            .disabledFill = QColor(0x48, 0x48, 0x4A),
            .disabledText = QColor(0x8E, 0x8E, 0x93),
            .barrier = QColor(0, 0, 0, 128),
        };
    }
    // The barrier's alpha of 102 out of 255 dims by 40 percent, against about 50 in the dark set.
    return Theme{
        .dark = false,
        .dialogBackground = QColor(0xF6, 0xF6, 0xF6),
        .dialogBorder = QColor(0, 0, 0, 28),
        .titleText = QColor(0x1D, 0x1D, 0x1F),
        .messageText = QColor(0x3A, 0x3A, 0x3C),
        .accent = QColor(0x00, 0x7A, 0xFF),
        .accentHovered = QColor(0x26, 0x8C, 0xFF),
        .accentPressed = QColor(0x00, 0x62, 0xCC),
        .onAccent = QColor(Qt::white),
        .disabledFill = QColor(0xD1, 0xD1, 0xD6),
        .disabledText = QColor(0x8E, 0x8E, 0x93),
        .barrier = QColor(0, 0, 0, 102),
    };
}

}  // namespace qm::kit
