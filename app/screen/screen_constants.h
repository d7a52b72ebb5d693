// The installer screen's measures and colours (lengths in logical pixels, colours as ARGB).
#pragma once

#include <QRgb>

namespace qm::screen {

inline constexpr int logoSize = 100;
inline constexpr int gapAfterLogo = 20;
inline constexpr int gapAfterProgressBar = 40;
inline constexpr int gapAfterStatusText = 30;
inline constexpr int marginLeftRight = 20;
inline constexpr int marginTopBottom = 80;

inline constexpr QRgb backgroundColour = 0xFF000000;

inline constexpr QRgb progressFillColour = 0xFF2279CE;
inline constexpr QRgb progressTrackColour = 0xFF000000;
inline constexpr double progressCornerRadius = 2.0;
// Twice the corner radius: the bar's ends are fully rounded.
inline constexpr int progressBarHeight = 4;

inline constexpr int statusTextPixelSize = 15;
inline constexpr QRgb statusTextColour = 0xFFFFFFFF;
inline constexpr QRgb failureTextColour = 0xFFF44336;

// The detail line sits inside the gap after the status text, which keeps its height, so the
// column keeps its layout: gap above, line, and the rest of the gap below.
inline constexpr int detailTextPixelSize = 12;
inline constexpr QRgb detailTextColour = 0xFF8E8E93;
inline constexpr int detailGapAbove = 6;
inline constexpr int detailLineHeight = 18;
static_assert(detailGapAbove + detailLineHeight < gapAfterStatusText);

// From this share on the status line says the installation is running: the last piece of the
// image is on its way and the installation starts the moment it is on disk.
inline constexpr double installingThreshold = 0.99;

inline constexpr int manualButtonTextPixelSize = 14;
inline constexpr int manualButtonMinimumSide = 44;

}  // namespace qm::screen
