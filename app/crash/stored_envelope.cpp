/*
 * Walks the bytes once from front to back with a single cursor, from, which each helper moves past
 * what it has read. The envelope header comes first, then items until the cursor reaches the end;
 * the first part that does not fit ends the check with false.
 */
#include "crash/stored_envelope.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

namespace qm::crash {
namespace {

// The JSON object on the line that starts at from; from moves past the line.
std::optional<QJsonObject> objectLine(const QByteArray& bytes, qsizetype& from) {
    qsizetype end = bytes.indexOf('\n', from);
    if (end < 0) {
        end = bytes.size();
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.mid(from, end - from), &error);
    // Without a closing newline, end is the size and from becomes size + 1, so callers test for
    // the end with < or >=, not equality.
    from = end + 1;
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

bool readItem(const QByteArray& bytes, qsizetype& from) {
    const auto header = objectLine(bytes, from);
    if (!header || !header->value(QStringLiteral("type")).isString()) {
        return false;
    }
    QByteArray payload;
    if (header->contains(QStringLiteral("length"))) {
        // A length that is not a whole number, such as 1.5 or a quoted "12", becomes -1 and is
        // refused below.
        const qint64 length = header->value(QStringLiteral("length")).toInteger(-1);
        if (length < 0 || from + length > bytes.size()) {
            return false;
        }
        payload = bytes.mid(from, length);
        from += length;
        if (from < bytes.size() && bytes.at(from) != '\n') {
            return false;
        }
        ++from;
    } else {
        qsizetype end = bytes.indexOf('\n', from);
        if (end < 0) {
            end = bytes.size();
        }
        payload = bytes.mid(from, end - from);
        from = end + 1;
    }
    // Other item types pass on their framing alone. An event's JSON must be complete on its first
    // line, because objectLine() stops at a newline.
    if (header->value(QStringLiteral("type")).toString() != QStringLiteral("event")) {
        return true;
    }
    qsizetype start = 0;
    return objectLine(payload, start).has_value();
}

}  // namespace

bool isOwnEnvelope(const QByteArray& bytes, const Dsn& dsn) {
    qsizetype from = 0;
    const auto header = objectLine(bytes, from);
    if (!header || header->value(QStringLiteral("event_id")).toString().isEmpty()) {
        return false;
    }
    const QJsonValue named = header->value(QStringLiteral("dsn"));
    if (!named.isUndefined() && named.toString() != dsn.publicForm()) {
        return false;
    }
    if (from >= bytes.size()) {
        return false;  // no item
    }
    while (from < bytes.size()) {
        if (!readItem(bytes, from)) {
            return false;
        }
    }
    return true;
}

}  // namespace qm::crash
