// Reading a widget's picture: where a child sits in it and how many of its pixels have a colour,
// so that a screenshot can be checked against what the widgets say they show.
#pragma once

#include <QImage>
#include <QRect>
#include <QRgb>

class QWidget;

namespace qm::screen::testing {

// The child's rectangle in the coordinates of ancestor's picture (device pixel ratio 1).
QRect rectIn(const QWidget* child, const QWidget* ancestor);

// Pixels inside area whose every channel (alpha included) lies within tolerance of colour.
int pixelsNear(const QImage& picture, const QRect& area, QRgb colour, int tolerance);

// Pixels inside area with a colour channel above colour's by more than tolerance. Text drawn in
// colour on black, smoothed or not, has none.
int pixelsBrighterThan(const QImage& picture, const QRect& area, QRgb colour, int tolerance);

// Pixels inside area that differ in any channel between the two pictures of the same size.
int pixelsChanged(const QImage& before, const QImage& after, const QRect& area);

}  // namespace qm::screen::testing
