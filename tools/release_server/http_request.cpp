/*
 * Splits a request head into its target and a list of fields kept in arrival order, which lookups
 * scan from the front.
 */
#include "http_request.h"

namespace qm::tools {

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [field, value] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

HttpRequest parseRequestHead(const QByteArray& head) {
    HttpRequest request;
    const QList<QByteArray> lines = head.split('\n');
    // A missing index yields an empty array, so a malformed request line gives an empty target
    // instead of failing.
    request.target = lines.value(0).trimmed().split(' ').value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers.emplaceBack(lines[i].left(colon).trimmed(),
                                        lines[i].mid(colon + 1).trimmed());
        }
    }
    return request;
}

}  // namespace qm::tools
