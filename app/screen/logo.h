// The installer's logo, assets/images/logo.png, compiled in as pixels decoded at build time.
#pragma once

#include <QPixmap>

namespace qm::screen {

// The logo at its full resolution.
QPixmap logoPixmap();

// The logo scaled for a square of `side` logical pixels at the given device pixel ratio.
QPixmap logoPixmap(int side, qreal devicePixelRatio);

}  // namespace qm::screen
