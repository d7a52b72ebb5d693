#include "image_bundle_version.h"

#include <QStringList>

#include "base/errors.h"
#include "base/info_plist.h"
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
    if (!plist) {
        return std::nullopt;
    }
    try {
        bool ok = false;
        const qint64 build = plistStringOf(*plist, QStringLiteral("Info.plist in ") + imagePath,
                                           QStringLiteral("CFBundleVersion"))
                                 .toLongLong(&ok);
        return ok && build >= 0 ? std::optional<qint64>(build) : std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace qm::release
