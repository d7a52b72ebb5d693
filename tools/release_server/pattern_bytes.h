// Generated bodies: byte i of a generated body is i % 251, so a lost, doubled or reordered piece
// shows in the content. Tests compare downloads against patternBytes().
#pragma once

#include <QByteArray>

namespace qm::tools {

// The bytes [offset, offset + size) of a generated body.
QByteArray patternBytes(qint64 offset, qint64 size);

// A pointer to at least `size` (<= patternChunkSize) bytes that continue the pattern at offset.
const char* patternAt(qint64 offset);
inline constexpr qint64 patternChunkSize = 1 << 20;

}  // namespace qm::tools
