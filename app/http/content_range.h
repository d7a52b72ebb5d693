// The Content-Range of a single-part 206 answer: "bytes FIRST-LAST/COMPLETE" (RFC 9110, 14.4).
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace qm {

struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;      // inclusive
    qint64 complete = 0;  // the length of the whole representation

    qint64 length() const { return last - first + 1; }
};

// Empty for anything but a satisfied byte range with a known complete length: another unit,
// "*" in place of the range or the length, stray characters, LAST before FIRST, LAST at or after
// COMPLETE, or numbers too large for 63 bits. The unit is matched without regard to case.
std::optional<ContentRange> parseContentRange(const QByteArray& value);

}  // namespace qm
