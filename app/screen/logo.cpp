#include "screen/logo.h"

#include "utils/errors.h"

// The resource file is compiled into a static library: its registration must be pulled in
// explicitly, or the linker may drop it from the program.
static void registerAssetResources() {
    Q_INIT_RESOURCE(assets);
}

namespace qm::screen {

QPixmap logoPixmap() {
    static const bool registered = (registerAssetResources(), true);
    Q_UNUSED(registered);
    QPixmap logo(QString::fromUtf8(logoResourcePath));
    if (logo.isNull()) {
        throw Error(QStringLiteral("The logo could not be loaded from %1: the resource is missing")
                        .arg(QString::fromUtf8(logoResourcePath)));
    }
    return logo;
}

QPixmap logoPixmap(int side, qreal devicePixelRatio) {
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap scaled =
        logoPixmap().scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(devicePixelRatio);
    return scaled;
}

}  // namespace qm::screen
