// The head of an HTTP response as the installer judges it: the URL that answered, the status and
// the header fields, whichever transport received it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QUrl>
#include <QtGlobal>
#include <utility>

namespace qm {

struct ResponseHead {
    QUrl url;
    int status = 0;
    QByteArray reasonPhrase;
    QList<std::pair<QByteArray, QByteArray>> fields;  // in the order received, values trimmed

    // The value of a field, named without regard to case; repeated fields are joined with ", "
    // as RFC 9110 allows. Empty when the field is missing.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // The Content-Length, or -1 when it is missing or not one non-negative number.
    qint64 contentLength() const;
};

}  // namespace qm
