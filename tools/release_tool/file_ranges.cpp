/*
 * Reads and hashes byte ranges of one file that stays open as long as the object lives. Each range
 * goes through seekTo(), which checks the bounds and sets the position, and failures are thrown as
 * Error. Calls share that one position, so they must not overlap.
 */
#include "file_ranges.h"

#include <QCryptographicHash>
#include <algorithm>

#include "base/errors.h"

namespace qm::release {
namespace {

constexpr qint64 kChunkSize = 1 << 20;

}  // namespace

FileRanges::FileRanges(const QString& path) : _path(path), _file(path) {
    if (!_file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("cannot read %1: %2").arg(path, _file.errorString()));
    }
}

void FileRanges::seekTo(qint64 offset, qint64 size) {
    // Subtracting avoids the overflow that offset + size could cause. An empty range at the very
    // end passes.
    if (offset < 0 || size < 0 || offset > _file.size() || size > _file.size() - offset) {
        throw Error(QStringLiteral("bytes %1 to %2 lie outside %3 (%4 bytes)")
                        .arg(offset)
                        .arg(offset + size)
                        .arg(_path)
                        .arg(_file.size()));
    }
    if (!_file.seek(offset)) {
        throw Error(QStringLiteral("cannot read %1: %2").arg(_path, _file.errorString()));
    }
}

QByteArray FileRanges::read(qint64 offset, qint64 size) {
    seekTo(offset, size);
    const QByteArray bytes = _file.read(size);
    // Catches a file that shrank after the bounds check.
    if (bytes.size() != size) {
        throw Error(QStringLiteral("cannot read %1: %2").arg(_path, _file.errorString()));
    }
    return bytes;
}

QByteArray FileRanges::sha256(qint64 offset, qint64 size) {
    seekTo(offset, size);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(static_cast<qsizetype>(std::min(size, kChunkSize)), '\0');
    for (qint64 left = size; left > 0;) {
        const qint64 got = _file.read(buffer.data(), std::min(left, kChunkSize));
        // A read may return less than asked, and the loop goes on. Zero bytes with some still due
        // must throw, or the loop would never end.
        if (got <= 0) {
            throw Error(QStringLiteral("cannot read %1: %2").arg(_path, _file.errorString()));
        }
        hash.addData(QByteArrayView(buffer.constData(), got));
        left -= got;
    }
    return hash.result();
}

QByteArray sha256OfFile(const QString& path) {
    FileRanges file(path);
    return file.sha256(0, file.size());
}

}  // namespace qm::release
