// Reads a Sentry envelope strictly: a header line, then items, each a header line with a
// "type" and, when it gives a "length", exactly that many payload bytes. Every header and
// every event payload must be a JSON object.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <stdexcept>

namespace qm {

struct EnvelopeItem {
    QJsonObject header;
    QByteArray payload;
};

struct Envelope {
    QJsonObject header;
    QList<EnvelopeItem> items;

    // The payloads of the "event" items, parsed.
    QList<QJsonObject> events() const;
};

class EnvelopeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws EnvelopeError saying what is wrong and where.
Envelope readEnvelope(const QByteArray& bytes);

}  // namespace qm
