/*
 * Serves any stretch of the repeating pattern from one shared buffer, filled on first use, so that
 * bodies are copied and hashed in chunks.
 */
#include "pattern_bytes.h"

#include <QCryptographicHash>

namespace qm::tools {
namespace {

constexpr int kPeriod = 251;

const QByteArray& patternBuffer() {
    static const QByteArray buffer = [] {
        // The extra period leaves room for a full chunk from any phase, the highest being 250.
        QByteArray bytes(patternChunkSize + kPeriod, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i % kPeriod);
        }
        return bytes;
    }();
    return buffer;
}

}  // namespace

const char* patternAt(qint64 offset) {
    // Offset 1048576 starts at phase 149, for example. The offset must not be negative, or the
    // pointer would fall before the buffer.
    return patternBuffer().constData() + offset % kPeriod;
}

QByteArray patternBytes(qint64 offset, qint64 size) {
    QByteArray bytes;
    bytes.reserve(size);
    while (size > 0) {
        const qint64 piece = qMin(size, patternChunkSize);
        bytes.append(patternAt(offset), piece);
        offset += piece;
        size -= piece;
    }
    return bytes;
}

QByteArray patternSha256(qint64 size) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 offset = 0; offset < size; offset += patternChunkSize) {
        hash.addData(QByteArrayView(patternAt(offset), qMin(patternChunkSize, size - offset)));
    }
    return hash.result();
}

}  // namespace qm::tools
