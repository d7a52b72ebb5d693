// The installer's logo, shipped as a Qt resource of this library.
#pragma once

#include <QPixmap>

namespace qm::screen {

inline constexpr const char* logoResourcePath = ":/images/logo.png";

// The logo at its full resolution; throws qm::Error when the resource is missing.
QPixmap logoPixmap();

// The logo scaled for a square of `side` logical pixels at the given device pixel ratio.
QPixmap logoPixmap(int side, qreal devicePixelRatio);

}  // namespace qm::screen
