#include "image_bundle_version.h"

#include <QStringList>

#include "base/bundle_build.h"
#include "image_file_reader.h"

namespace qm::release {
namespace {

// An Info.plist is a few KiB; anything larger is not one we read.
constexpr qint64 kMaxPlistSize = 1 << 20;

bool isBundleInfoPlist(const QString& path) {
    // "Quillmere.app/Contents/Info.plist"
    const QStringList parts = path.split(u'/');
    return parts.size() == 3 && parts[0].endsWith(QStringLiteral(".app")) &&
           parts[1] == QStringLiteral("Contents") && parts[2] == QStringLiteral("Info.plist");
}

}  // namespace

std::optional<qint64> bundleVersionInImage(const QString& imagePath) {
    const std::optional<QByteArray> plist =
        readFileInImage(imagePath, isBundleInfoPlist, kMaxPlistSize);
    return plist ? bundleBuildIn(*plist) : std::nullopt;
}

}  // namespace qm::release
