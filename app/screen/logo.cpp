/*
 * Wraps the compiled-in pixel array as a pixmap, once, and derives scaled copies from it on
 * request.
 */
#include "screen/logo.h"

#include <QImage>

#include "logo_pixels.h"

namespace qm::screen {

QPixmap logoPixmap() {
    // Built on the first call, because a QPixmap needs the running GUI application and so cannot
    // be a namespace-level constant.
    static const QPixmap logo = QPixmap::fromImage(
        QImage(generated::logoPixels, generated::logoWidth, generated::logoHeight,
               generated::logoWidth * 4, QImage::Format_ARGB32_Premultiplied));
    return logo;
}

QPixmap logoPixmap(int side, qreal devicePixelRatio) {
    // Logical to physical pixels: side 100 at ratio 1.5 gives 150, which line up with the display
    // once the ratio is set on the result.
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap scaled =
        logoPixmap().scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(devicePixelRatio);
    return scaled;
}

}  // namespace qm::screen
