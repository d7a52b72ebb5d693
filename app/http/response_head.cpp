/*
 * Looks up header fields by scanning the list in order, ignoring case; contentLength() builds on
 * the same lookup.
 */
#include "http/response_head.h"

namespace qm {

QByteArray ResponseHead::header(QByteArrayView name) const {
    QByteArray value;
    bool found = false;
    for (const auto& [fieldName, fieldValue] : fields) {
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0) {
            // A flag rather than a test for an empty value, so an empty first field still gets its
            // separator.
            if (found) {
                value += ", ";
            }
            value += fieldValue;
            found = true;
        }
    }
    return value;
}

bool ResponseHead::hasHeader(QByteArrayView name) const {
    for (const auto& field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

qint64 ResponseHead::contentLength() const {
    if (!hasHeader("Content-Length")) {
        return -1;
    }
    // Repeated equal lengths are joined by header(); anything but one number is unusable.
    const QByteArray text = header("Content-Length");
    bool ok = false;
    // Two fields of 9 arrive as "9, 9", which does not convert and gives -1.
    const qint64 length = text.toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

}  // namespace qm
