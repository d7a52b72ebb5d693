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

// The SHA-256 (32 raw bytes) of a generated body of size bytes, a chunk at a time: what a signed
// release of that body would state.
QByteArray patternSha256(qint64 size);

}  // namespace qm::tools
