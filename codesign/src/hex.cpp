/*
 * Converts bytes to lower-case hex and back, accepting on the way back only what toHex could have
 * written, so that a byte string has exactly one text form.
 */
#include "hex.h"

namespace qm::codesign {

namespace {

constexpr char digits[] = "0123456789abcdef";

// Upper-case digits give -1, like any other character that toHex does not produce.
int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

std::string toHex(const unsigned char* data, std::size_t size) {
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0xa5 becomes "a5".
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0f]);
    }
    return text;
}

std::string toHex(const QByteArray& bytes) {
    return toHex(reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<std::size_t>(bytes.size()));
}

std::optional<QByteArray> fromHex(std::string_view text, qsizetype size) {
    // Comparing the lengths first keeps both indexes in the loop within text.
    if (static_cast<qsizetype>(text.size()) != size * 2) {
        return std::nullopt;
    }
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        const int high = digitValue(text[static_cast<std::size_t>(2 * i)]);
        const int low = digitValue(text[static_cast<std::size_t>(2 * i + 1)]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For "a5", high is 10 and low is 5, and (10 << 4) | 5 is 0xa5.
        bytes[i] = static_cast<char>((high << 4) | low);
    }
    return bytes;
}

}  // namespace qm::codesign
