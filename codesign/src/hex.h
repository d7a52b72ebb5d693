// Lower-case hexadecimal text of bytes, and its strict reverse.
#pragma once

#include <QByteArray>
#include <optional>
#include <string>
#include <string_view>

namespace qm::codesign {

std::string toHex(const unsigned char* data, std::size_t size);
std::string toHex(const QByteArray& bytes);

// The bytes of text when it is exactly 2 * size lower-case hex digits; nothing otherwise.
std::optional<QByteArray> fromHex(std::string_view text, qsizetype size);

}  // namespace qm::codesign
