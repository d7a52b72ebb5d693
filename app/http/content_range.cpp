/*
 * Parses a Content-Range value such as "bytes 500-999/1000" into its three numbers, and answers
 * nothing for text that is malformed or contradicts itself.
 */
#include "http/content_range.h"

namespace qm {
namespace {

// A run of decimal digits and nothing else; empty when it is not one or would overflow.
std::optional<qint64> digits(const QByteArray& text) {
    // Eighteen digits always fit a qint64, so the loop needs no overflow test.
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<ContentRange> parseContentRange(const QByteArray& value) {
    const QByteArray text = value.trimmed();
    const qsizetype space = text.indexOf(' ');
    if (space < 0 || text.left(space).toLower() != "bytes") {
        return std::nullopt;
    }
    const QByteArray spec = text.mid(space + 1);
    const qsizetype dash = spec.indexOf('-');
    const qsizetype slash = spec.indexOf('/');
    // A missing slash is -1 and so below the dash, which this comparison also catches.
    if (dash < 0 || slash < dash) {
        return std::nullopt;
    }
    const auto first = digits(spec.left(dash));
    const auto last = digits(spec.mid(dash + 1, slash - dash - 1));
    const auto complete = digits(spec.mid(slash + 1));
    // The last position is inclusive, so 999 is the highest for 1000 bytes. An unknown length,
    // "*", fails in digits().
    if (!first || !last || !complete || *last < *first || *last >= *complete) {
        return std::nullopt;
    }
    return ContentRange{*first, *last, *complete};
}

}  // namespace qm
