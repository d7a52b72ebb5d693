// The build number of the application inside a disk image, read without attaching it.
#pragma once

#include <QString>
#include <optional>

namespace qm::release {

// The CFBundleVersion of <name>.app/Contents/Info.plist at the top of the ISO 9660 image, read as
// the installer reads a bundle's build (base/bundle_build.h); nothing when the image holds no such
// property list or it has no decimal CFBundleVersion. Throws qm::Error when the image cannot be
// read.
std::optional<qint64> bundleVersionInImage(const QString& imagePath);

}  // namespace qm::release
