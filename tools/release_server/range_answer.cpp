/*
 * Narrows a planned 200 answer to the byte range a request asks for. The Range field is parsed
 * into a start and an inclusive last byte, which the exported functions turn into half-open bounds
 * with -1 for absent. answerRange() then checks status, If-Range and size, in that order, before
 * it changes the plan.
 */
#include "range_answer.h"

#include <optional>
#include <utility>

namespace qm::tools {
namespace {

QByteArray planHeader(const ResponsePlan& plan, const QByteArray& name) {
    for (const auto& [field, value] : plan.headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Keeps -1 as "not set". A fault at 500 moves to 300 for a range from 200, and to 0 for one from
// 800, where it plays at once.
qint64 relative(qint64 position, qint64 start) {
    return position < 0 ? -1 : qMax<qint64>(0, position - start);
}

// N and M of "bytes=N-M" (M -1 when open); nothing for anything else.
std::optional<std::pair<qint64, qint64>> singleRange(const HttpRequest& request) {
    const QByteArray range = request.header("Range").trimmed();
    if (!range.startsWith("bytes=") || range.contains(',')) {
        return std::nullopt;
    }
    const QList<QByteArray> bounds = range.mid(6).split('-');
    bool ok = false;
    // The suffix form "bytes=-500" has an empty start, which does not parse, so it counts as no
    // range.
    const qint64 start = bounds.value(0).toLongLong(&ok);
    if (bounds.size() != 2 || !ok || start < 0) {
        return std::nullopt;
    }
    if (bounds[1].isEmpty()) {
        return std::pair{start, qint64{-1}};
    }
    const qint64 last = bounds[1].toLongLong(&ok);
    if (!ok || last < start) {
        return std::nullopt;
    }
    return std::pair{start, last};
}

}  // namespace

qint64 rangeStartOf(const HttpRequest& request) {
    const auto range = singleRange(request);
    return range ? range->first : -1;
}

qint64 rangeEndOf(const HttpRequest& request) {
    const auto range = singleRange(request);
    return range && range->second >= 0 ? range->second + 1 : -1;
}

void answerRange(ResponsePlan& plan, const HttpRequest& request, qint64 maxLength) {
    const qint64 start = rangeStartOf(request);
    if (plan.status != 200 || start < 0) {
        return;
    }
    const QByteArray ifRange = request.header("If-Range");
    if (!ifRange.isEmpty() && ifRange != planHeader(plan, "ETag") &&
        ifRange != planHeader(plan, "Last-Modified")) {
        return;  // the representation changed: all of it
    }
    const qint64 size = representationSize(plan);
    if (start >= size) {
        // Replacing the whole plan also drops its faults and its other headers. An empty body ends
        // here for any start.
        plan = ResponsePlan::text(416, "range not satisfiable\n");
        plan.headers.emplaceBack("Content-Range", "bytes */" + QByteArray::number(size));
        return;
    }
    // Of 1000 bytes, "bytes=200-499" gives end 500 and "bytes 200-499/1000"; "bytes=200-5000" is
    // clamped to end 1000.
    qint64 end = maxLength >= 0 ? qMin(size, start + maxLength) : size;
    if (const qint64 asked = rangeEndOf(request); asked >= 0) {
        end = qMin(end, asked);
    }
    plan.status = 206;
    plan.rangeStart = start;
    plan.rangeEnd = end;
    plan.headers.emplaceBack("Content-Range", "bytes " + QByteArray::number(start) + '-' +
                                                  QByteArray::number(end - 1) + '/' +
                                                  QByteArray::number(size));
    plan.faultAfter = relative(plan.faultAfter, start);
    plan.pauseAfter = relative(plan.pauseAfter, start);
}

}  // namespace qm::tools
