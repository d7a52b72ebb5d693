#include "image_bundle_version.h"

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "utils/errors.h"
#include "utils/info_plist.h"

namespace qm::release {
namespace {

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// An Info.plist is a few KiB; anything larger is not one we read.
constexpr la_int64_t kMaxPlistSize = 1 << 20;

bool isBundleInfoPlist(const QString& path) {
    // "Quillmere.app/Contents/Info.plist", possibly with a leading "./".
    QString relative = path;
    if (relative.startsWith(QStringLiteral("./"))) {
        relative.remove(0, 2);
    }
    const QStringList parts = relative.split(u'/');
    return parts.size() == 3 && parts[0].endsWith(QStringLiteral(".app")) &&
           parts[1] == QStringLiteral("Contents") && parts[2] == QStringLiteral("Info.plist");
}

}  // namespace

std::optional<qint64> bundleVersionInImage(const QString& imagePath) {
    std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    archive_read_support_format_iso9660(reader.get());
    const QByteArray path = QFile::encodeName(imagePath);
    if (archive_read_open_filename(reader.get(), path.constData(), 64 * 1024) != ARCHIVE_OK) {
        throw Error(QStringLiteral("cannot read the image %1: %2")
                        .arg(imagePath, QString::fromUtf8(archive_error_string(reader.get()))));
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
        if (!isBundleInfoPlist(name) || archive_entry_filetype(entry) != AE_IFREG) {
            continue;
        }
        if (archive_entry_size(entry) > kMaxPlistSize) {
            throw Error(QStringLiteral("%1 in %2 is larger than 1 MiB").arg(name, imagePath));
        }
        QByteArray content(static_cast<qsizetype>(archive_entry_size(entry)), '\0');
        const la_ssize_t read =
            archive_read_data(reader.get(), content.data(), static_cast<size_t>(content.size()));
        if (read != content.size()) {
            throw Error(QStringLiteral("cannot read %1 in %2").arg(name, imagePath));
        }
        // The property-list reader works on files.
        QTemporaryDir scratch;
        const QString plist = scratch.filePath(QStringLiteral("Info.plist"));
        QFile file(plist);
        if (!scratch.isValid() || !file.open(QIODevice::WriteOnly) || file.write(content) < 0) {
            throw Error(QStringLiteral("cannot write a temporary copy of %1").arg(name));
        }
        file.close();
        try {
            bool ok = false;
            const qint64 build =
                plistString(plist, QStringLiteral("CFBundleVersion")).toLongLong(&ok);
            return ok && build >= 0 ? std::optional<qint64>(build) : std::nullopt;
        } catch (const Error&) {
            return std::nullopt;
        }
    }
    if (status != ARCHIVE_EOF) {
        throw Error(QStringLiteral("cannot read the image %1: %2")
                        .arg(imagePath, QString::fromUtf8(archive_error_string(reader.get()))));
    }
    return std::nullopt;
}

}  // namespace qm::release
