/*
 * Wraps bytes in a gzip stream without compressing them: a fixed header, stored deflate blocks,
 * then the CRC-32 and the length.
 */
#include "gzip_body.h"

#include <array>
#include <cstdint>

namespace qm::tools {
namespace {

uint32_t crc32(const QByteArray& data) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t n = 0; n < 256; ++n) {
            // Each entry is the effect of eight single-bit steps, so the loop below can handle a
            // byte per lookup.
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc = table[(crc ^ static_cast<uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// 0x1234 in two bytes goes out as 34 12.
void appendLittleEndian(QByteArray& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

}  // namespace

QByteArray gzipStored(const QByteArray& data) {
    constexpr qsizetype kMaxStored = 0xFFFF;
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);  // header, OS unknown
    qsizetype offset = 0;
    // Runs at least once, so empty input still gets its final block. 70000 bytes become blocks of
    // 65535 and 4465, the most a 16-bit length allows and the rest.
    do {
        const qsizetype length = qMin(kMaxStored, data.size() - offset);
        const bool last = offset + length == data.size();
        out.append(static_cast<char>(last ? 1 : 0));  // BFINAL, BTYPE 00 (stored)
        appendLittleEndian(out, static_cast<uint32_t>(length), 2);
        // The format repeats the length with its bits inverted, as a check.
        appendLittleEndian(out, static_cast<uint32_t>(~length & 0xFFFF), 2);
        out.append(data.constData() + offset, length);
        offset += length;
    } while (offset < data.size());
    appendLittleEndian(out, crc32(data), 4);
    // The trailer holds the size modulo 2^32, which the cast yields.
    appendLittleEndian(out, static_cast<uint32_t>(data.size()), 4);
    return out;
}

}  // namespace qm::tools
