#include "range_answer.h"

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

qint64 relative(qint64 position, qint64 start) {
    return position < 0 ? -1 : qMax<qint64>(0, position - start);
}

}  // namespace

qint64 rangeStartOf(const HttpRequest& request) {
    const QByteArray range = request.header("Range").trimmed();
    if (!range.startsWith("bytes=") || !range.endsWith('-')) {
        return -1;
    }
    bool ok = false;
    const qint64 start = range.mid(6, range.size() - 7).toLongLong(&ok);
    return ok && start >= 0 ? start : -1;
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
        plan = ResponsePlan::text(416, "range not satisfiable\n");
        plan.headers.emplaceBack("Content-Range", "bytes */" + QByteArray::number(size));
        return;
    }
    const qint64 end = maxLength >= 0 ? qMin(size, start + maxLength) : size;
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
