/*
 * Walks an ISO 9660 image with libarchive, entry by entry, and returns the content of the first
 * regular file the caller's predicate accepts. The file is read whole into memory, within the
 * caller's size limit. Failures to open, walk or read are thrown as Error, while an image with no
 * match gives nullopt.
 */
#include "image_file_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <QFile>
#include <memory>

#include "base/errors.h"

namespace qm::release {
namespace {

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

QString readError(const QString& imagePath, archive* reader) {
    return QStringLiteral("cannot read the image %1: %2")
        .arg(imagePath, QString::fromUtf8(archive_error_string(reader)));
}

}  // namespace

std::optional<QByteArray> readFileInImage(const QString& imagePath,
                                          const std::function<bool(const QString&)>& wanted,
                                          qint64 maxSize) {
    std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    archive_read_support_format_iso9660(reader.get());
    const QByteArray path = QFile::encodeName(imagePath);
    if (archive_read_open_filename(reader.get(), path.constData(), 64 * 1024) != ARCHIVE_OK) {
        throw Error(readError(imagePath, reader.get()));
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
        if (name.startsWith(QStringLiteral("./"))) {
            name.remove(0, 2);
        }
        if (archive_entry_filetype(entry) != AE_IFREG || !wanted(name)) {
            continue;
        }
        // Checked before the buffer is allocated, so maxSize also bounds the memory used; a file
        // of exactly maxSize passes.
        if (archive_entry_size(entry) > maxSize) {
            throw Error(QStringLiteral("%1 in %2 is larger than %3 bytes")
                            .arg(name, imagePath)
                            .arg(maxSize));
        }
        QByteArray content(static_cast<qsizetype>(archive_entry_size(entry)), '\0');
        const la_ssize_t read =
            archive_read_data(reader.get(), content.data(), static_cast<size_t>(content.size()));
        // A failed read gives a negative code and a truncated one a smaller count, so both end
        // here. An empty file reads 0 of 0 and gives an empty array, not nullopt.
        if (read != content.size()) {
            throw Error(QStringLiteral("cannot read %1 in %2").arg(name, imagePath));
        }
        return content;
    }
    // Only the end of the archive means no match; a warning status also ends the loop and is
    // thrown.
    if (status != ARCHIVE_EOF) {
        throw Error(readError(imagePath, reader.get()));
    }
    return std::nullopt;
}

}  // namespace qm::release
