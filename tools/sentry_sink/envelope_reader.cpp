/*
 * Splits the bytes of one envelope into a header and items, moving a single position forward
 * through them. takeLine() consumes the header lines, and payloads are cut either by their
 * declared length or at the next newline. Once all items are read, the event payloads are parsed
 * and their ids compared with the envelope's. The first problem throws EnvelopeError, so no partly
 * read envelope is returned.
 */
#include "envelope_reader.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <string>

namespace qm {
namespace {

// The text in what names the part being parsed, such as "item 2 header", so that the error says
// where it arose.
QJsonObject jsonObject(const QByteArray& bytes, const std::string& what) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw EnvelopeError(what + " is not valid JSON: " + error.errorString().toStdString());
    }
    if (!document.isObject()) {
        throw EnvelopeError(what + " is not a JSON object");
    }
    return document.object();
}

// The line starting at position, without its newline; position moves past the newline.
QByteArray takeLine(const QByteArray& bytes, qsizetype& position) {
    qsizetype end = bytes.indexOf('\n', position);
    if (end < 0) {
        end = bytes.size();
    }
    const QByteArray line = bytes.mid(position, end - position);
    // Without a final newline end is already bytes.size(), and end + 1 would lie past it: for 10
    // bytes, 11 is cut back to 10, which ends the caller's loop.
    position = std::min(end + 1, bytes.size());
    return line;
}

}  // namespace

// Parses the payloads anew on each call and throws EnvelopeError if one is not a JSON object;
// items of other types are skipped.
QList<QJsonObject> Envelope::events() const {
    QList<QJsonObject> result;
    for (const EnvelopeItem& item : items) {
        if (item.header.value(QStringLiteral("type")).toString() == QStringLiteral("event")) {
            result.append(jsonObject(item.payload, "event payload"));
        }
    }
    return result;
}

Envelope readEnvelope(const QByteArray& bytes) {
    Envelope envelope;
    qsizetype position = 0;
    envelope.header = jsonObject(takeLine(bytes, position), "envelope header");
    while (position < bytes.size()) {
        const std::string where = "item " + std::to_string(envelope.items.size() + 1);
        const QByteArray headerLine = takeLine(bytes, position);
        // Only a blank line at the very end is accepted. One between items goes on to
        // jsonObject(), which refuses it as invalid JSON.
        if (headerLine.trimmed().isEmpty() && position >= bytes.size()) {
            break;  // a trailing newline ends the envelope
        }
        EnvelopeItem item;
        item.header = jsonObject(headerLine, where + " header");
        if (!item.header.value(QStringLiteral("type")).isString()) {
            throw EnvelopeError(where + " header has no \"type\"");
        }
        const QJsonValue length = item.header.value(QStringLiteral("length"));
        if (length.isUndefined()) {
            item.payload = takeLine(bytes, position);
        } else {
            // A value that is not a number becomes -1 here, so "12" in quotes is refused just like
            // -3 or 12.5.
            const double declared = length.toDouble(-1);
            if (!length.isDouble() || declared < 0 || declared != static_cast<qint64>(declared)) {
                throw EnvelopeError(where + " has a \"length\" that is not a byte count");
            }
            const qint64 size = static_cast<qint64>(declared);
            if (position + size > bytes.size()) {
                throw EnvelopeError(where + " declares " + std::to_string(size) +
                                    " bytes but fewer follow");
            }
            item.payload = bytes.mid(position, size);
            position += size;
            // A sized payload may contain newlines itself; the one after it is a separator and is
            // needed unless the bytes end there.
            if (position < bytes.size()) {
                if (bytes.at(position) != '\n') {
                    throw EnvelopeError(where + " declares " + std::to_string(size) +
                                        " bytes but its payload goes on past them");
                }
                ++position;
            }
        }
        envelope.items.append(item);
    }
    if (envelope.items.isEmpty()) {
        throw EnvelopeError("envelope has no items");
    }
    const QJsonValue eventId = envelope.header.value(QStringLiteral("event_id"));
    // The values are compared as JSON, so an id missing from both sides counts as equal.
    for (const QJsonObject& event : envelope.events()) {
        if (event.value(QStringLiteral("event_id")) != eventId) {
            throw EnvelopeError("event payload's event_id differs from the envelope header's");
        }
    }
    return envelope;
}

}  // namespace qm
