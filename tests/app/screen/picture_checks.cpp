/*
 * Turns rendered widget pictures into numbers a test can assert on: a child's rectangle in its
 * ancestor's coordinates, and counts of the pixels in an area that match, outshine or differ. The
 * counters convert to ARGB32 first, so that pixels compare as plain unpremultiplied values
 * whatever format the picture came in, then clip the area to the picture and walk it row by row.
 * An area wholly outside the picture counts zero.
 */
#include "picture_checks.h"

#include <QWidget>
#include <cstdlib>

namespace qm::screen::testing {

namespace {

// The bounds are inclusive and each channel must pass on its own: with tolerance 8, red 247
// matches 255 and red 246 does not.
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance &&
           std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

}  // namespace

QRect rectIn(const QWidget* child, const QWidget* ancestor) {
    return QRect(child->mapTo(ancestor, QPoint(0, 0)), child->size());
}

int pixelsNear(const QImage& picture, const QRect& area, QRgb colour, int tolerance) {
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    // Keeps pixel() inside the image; with no overlap bottom() is top() - 1 and the loop does not
    // run.
    const QRect inside = area & argb.rect();
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            count += near(argb.pixel(x, y), colour, tolerance) ? 1 : 0;
        }
    }
    return count;
}

int pixelsBrighterThan(const QImage& picture, const QRect& area, QRgb colour, int tolerance) {
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    const QRect inside = area & argb.rect();
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            // One brighter channel is enough, a pixel counts once however many exceed, and alpha
            // is ignored.
            count += qRed(pixel) > qRed(colour) + tolerance ||
                             qGreen(pixel) > qGreen(colour) + tolerance ||
                             qBlue(pixel) > qBlue(colour) + tolerance
                         ? 1
                         : 0;
        }
    }
    return count;
}

int pixelsChanged(const QImage& before, const QImage& after, const QRect& area) {
    const QImage a = before.convertToFormat(QImage::Format_ARGB32);
    const QImage b = after.convertToFormat(QImage::Format_ARGB32);
    const QRect inside = area & a.rect() & b.rect();
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return count;
}

}  // namespace qm::screen::testing
