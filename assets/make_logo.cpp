// Draws the installer's logo, a quill over a camera lens on a blue-violet tile, at 512×512 and
// saves it as a 200×200 PNG: twice the largest size the installer shows it at (100×100), and
// small enough that decoding it costs little of the installer's start-up. Built only on demand
// (target qm_make_logo); the PNG it writes is committed as assets/images/logo.png.
//
//   cmake --build <build> --target qm_make_logo && <build>/app/screen/qm_make_logo logo.png
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>
#include <QtMath>
#include <cstdio>

namespace {

constexpr int side = 512;
constexpr int shippedSide = 200;

void drawTile(QPainter& painter) {
    const QRectF tile(16, 16, side - 32, side - 32);
    QPainterPath shape;
    shape.addRoundedRect(tile, 112, 112);

    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0.0, QColor(0x3B, 0x9B, 0xF0));
    fill.setColorAt(0.5, QColor(0x22, 0x79, 0xCE));
    fill.setColorAt(1.0, QColor(0x5B, 0x3C, 0xC4));
    painter.fillPath(shape, fill);

    // A soft sheen on the upper half, as on a glossy app tile.
    QLinearGradient sheen(tile.topLeft(), QPointF(tile.left(), tile.center().y()));
    sheen.setColorAt(0.0, QColor(255, 255, 255, 60));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.fillPath(shape, sheen);

    painter.setPen(QPen(QColor(255, 255, 255, 50), 2));
    painter.drawPath(shape);
}

void drawLens(QPainter& painter, const QPointF& centre) {
    // Barrel: a dark ring with a metallic rim.
    QRadialGradient barrel(centre, 168);
    barrel.setColorAt(0.80, QColor(0x1A, 0x1D, 0x2B));
    barrel.setColorAt(0.95, QColor(0x3A, 0x40, 0x55));
    barrel.setColorAt(1.00, QColor(0x10, 0x12, 0x1C));
    painter.setPen(Qt::NoPen);
    painter.setBrush(barrel);
    painter.drawEllipse(centre, 168, 168);

    QLinearGradient rim(centre + QPointF(-150, -150), centre + QPointF(150, 150));
    rim.setColorAt(0.0, QColor(0xE8, 0xEC, 0xF5));
    rim.setColorAt(0.5, QColor(0x6B, 0x73, 0x8A));
    rim.setColorAt(1.0, QColor(0xC9, 0xCF, 0xDD));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(rim), 7));
    painter.drawEllipse(centre, 150, 150);

    // Glass: deep blue to violet, darker towards the middle.
    QRadialGradient glass(centre + QPointF(-20, -30), 130);
    glass.setColorAt(0.0, QColor(0x4A, 0x3F, 0xB8));
    glass.setColorAt(0.45, QColor(0x1B, 0x2A, 0x7A));
    glass.setColorAt(1.0, QColor(0x07, 0x0B, 0x24));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glass);
    painter.drawEllipse(centre, 128, 128);

    // Aperture: six blades seen through the glass.
    QPainterPath aperture;
    for (int i = 0; i < 6; ++i) {
        const qreal angle = qDegreesToRadians(60.0 * i + 15.0);
        const QPointF corner = centre + QPointF(qCos(angle), qSin(angle)) * 62;
        i == 0 ? aperture.moveTo(corner) : aperture.lineTo(corner);
    }
    aperture.closeSubpath();
    painter.setPen(QPen(QColor(0x8F, 0xA8, 0xFF, 110), 3));
    painter.setBrush(QColor(0x03, 0x05, 0x14, 200));
    painter.drawPath(aperture);
    for (int i = 0; i < 6; ++i) {
        const qreal angle = qDegreesToRadians(60.0 * i + 15.0);
        const QPointF inner = centre + QPointF(qCos(angle), qSin(angle)) * 62;
        const qreal outerAngle = angle + qDegreesToRadians(38.0);
        const QPointF outer = centre + QPointF(qCos(outerAngle), qSin(outerAngle)) * 124;
        painter.drawLine(inner, outer);
    }

    // Reflections on the glass.
    painter.setPen(Qt::NoPen);
    QRadialGradient glint(centre + QPointF(-58, -62), 46);
    glint.setColorAt(0.0, QColor(255, 255, 255, 190));
    glint.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setBrush(glint);
    painter.drawEllipse(centre + QPointF(-58, -62), 46, 46);
    painter.setPen(QPen(QColor(255, 255, 255, 70), 6, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(centre - QPointF(108, 108), QSizeF(216, 216)), 200 * 16, 50 * 16);
    painter.setPen(QPen(QColor(0xFF, 0x9E, 0xE0, 90), 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(centre - QPointF(100, 100), QSizeF(200, 200)), 20 * 16, 40 * 16);
}

// The feather in its own frame: the shaft runs along the x axis from 0 (nib) to `length`.
void drawQuill(QPainter& painter, const QPointF& nib, qreal angleDegrees) {
    constexpr qreal length = 385;
    constexpr qreal vaneStart = 92;
    painter.save();
    painter.translate(nib);
    painter.rotate(angleDegrees);

    // Vane: the upper half wide and curving into the tip, the lower half narrow.
    QPainterPath vane;
    vane.moveTo(vaneStart, 0);
    vane.cubicTo(130, -30, 230, -70, length, -18);
    vane.cubicTo(330, 18, 200, 34, vaneStart, 0);
    QLinearGradient vaneFill(QPointF(vaneStart, -40), QPointF(length, 30));
    vaneFill.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
    vaneFill.setColorAt(0.7, QColor(0xF3, 0xF0, 0xFF));
    vaneFill.setColorAt(1.0, QColor(0xD6, 0xCE, 0xF8));

    // Shadow under the feather so that it lifts off the lens.
    painter.save();
    painter.translate(7, 11);
    painter.fillPath(vane, QColor(0, 0, 0, 90));
    painter.restore();
    painter.fillPath(vane, vaneFill);

    // Barbs slanting towards the tip.
    painter.save();
    painter.setClipPath(vane);
    painter.setPen(QPen(QColor(0x9A, 0x8F, 0xC9, 140), 1.6, Qt::SolidLine, Qt::RoundCap));
    for (qreal x = vaneStart + 6; x < length; x += 11) {
        painter.drawLine(QPointF(x, 0), QPointF(x + 46, -70));
        painter.drawLine(QPointF(x, 0), QPointF(x + 34, 40));
    }
    // Two splits in the upper vane, as a real feather has.
    painter.setPen(QPen(QColor(0x7E, 0x72, 0xB8, 220), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(196, -4), QPointF(236, -58));
    painter.drawLine(QPointF(268, -6), QPointF(300, -50));
    painter.restore();

    // Shaft, bare below the vane (the calamus) and running on to the tip.
    painter.setPen(QPen(QColor(0xC8, 0xBE, 0xEE), 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(44, 0), QPointF(length - 30, -12));

    // Nib: a dark pointed tip with a slit.
    QPainterPath nibShape;
    nibShape.moveTo(-6, 0);
    nibShape.lineTo(50, -12);
    nibShape.quadTo(61, 0, 50, 12);
    nibShape.closeSubpath();
    QLinearGradient nibFill(QPointF(0, -10), QPointF(0, 10));
    nibFill.setColorAt(0.0, QColor(0x4A, 0x4F, 0x63));
    nibFill.setColorAt(1.0, QColor(0x12, 0x14, 0x1F));
    painter.setPen(QPen(QColor(0xE8, 0xEC, 0xF5), 2));
    painter.setBrush(nibFill);
    painter.drawPath(nibShape);
    painter.setPen(QPen(QColor(0xE8, 0xEC, 0xF5), 1.5));
    painter.drawLine(QPointF(2, 0), QPointF(32, 0));
    painter.restore();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("logo.png");

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawTile(painter);
    drawLens(painter, QPointF(256, 262));
    drawQuill(painter, QPointF(128, 404), -42);
    painter.end();

    const QImage shipped =
        image.scaled(shippedSide, shippedSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!shipped.save(out, "PNG")) {
        std::fprintf(stderr, "make_logo: could not write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
