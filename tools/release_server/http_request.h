// A request head as the release server reads it: the target and the header fields.
#pragma once

#include <QByteArray>
#include <QList>
#include <utility>

namespace qm::tools {

struct HttpRequest {
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;

    // The value of the first field of that name (case-insensitive), empty when there is none.
    QByteArray header(const QByteArray& name) const;
};

// Parses the head up to, not including, the blank line.
HttpRequest parseRequestHead(const QByteArray& head);

}  // namespace qm::tools
