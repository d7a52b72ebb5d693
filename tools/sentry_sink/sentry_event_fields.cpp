/*
 * Reads single fields out of the JSON of one event, and builds a one-line description from them.
 * The readers chain QJsonValue conversions, which turn a missing or wrongly typed step into an
 * empty object, array or string, so an incomplete event gives empty results instead of an error.
 * The exception readers all go through exception(), and summary() combines the others and escapes
 * the finished line.
 */
#include "sentry_event_fields.h"

#include <QJsonArray>

namespace qm::sentry_event {

QStringList breadcrumbMessages(const QJsonObject& event) {
    QStringList messages;
    const QJsonArray values = event.value(QStringLiteral("breadcrumbs"))
                                  .toObject()
                                  .value(QStringLiteral("values"))
                                  .toArray();
    // A breadcrumb without a message adds an empty string, so positions in the result match those
    // in the event.
    for (const QJsonValue& crumb : values) {
        messages.append(crumb.toObject().value(QStringLiteral("message")).toString());
    }
    return messages;
}

// at(0) on an empty array gives an undefined value, which toObject() turns into {}; no size test
// is needed.
QJsonObject exception(const QJsonObject& event) {
    return event.value(QStringLiteral("exception"))
        .toObject()
        .value(QStringLiteral("values"))
        .toArray()
        .at(0)
        .toObject();
}

QString exceptionType(const QJsonObject& event) {
    return exception(event).value(QStringLiteral("type")).toString();
}

QString exceptionValue(const QJsonObject& event) {
    return exception(event).value(QStringLiteral("value")).toString();
}

// Only the JSON value true counts; the string "true" falls back to false.
bool exceptionHandled(const QJsonObject& event) {
    return exception(event)
        .value(QStringLiteral("mechanism"))
        .toObject()
        .value(QStringLiteral("handled"))
        .toBool(false);
}

QString mechanismType(const QJsonObject& event) {
    return exception(event)
        .value(QStringLiteral("mechanism"))
        .toObject()
        .value(QStringLiteral("type"))
        .toString();
}

QString messageText(const QJsonObject& event) {
    const QJsonValue message = event.value(QStringLiteral("message"));
    if (message.isString()) {
        return message.toString();
    }
    return message.toObject().value(QStringLiteral("formatted")).toString();
}

QString level(const QJsonObject& event) {
    return event.value(QStringLiteral("level")).toString();
}

// A tag that is missing or is not a JSON string reads as empty.
QString tag(const QJsonObject& event, const QString& key) {
    return event.value(QStringLiteral("tags")).toObject().value(key).toString();
}

QString oneLine(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n') {
            result += QStringLiteral("\\n");
        } else if (c == u'\r') {
            result += QStringLiteral("\\r");
        } else if (c == u'\t') {
            result += QStringLiteral("\\t");
        } else if (c.category() == QChar::Other_Control) {
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            result += c;
        }
    }
    return result;
}

QString summary(const QJsonObject& event) {
    QString what;
    // An exception takes precedence: the message text of such an event is not shown. An entry of
    // type SIGSEGV and value "crash" with no mechanism reads "exception SIGSEGV: crash
    // (unhandled)".
    if (event.contains(QStringLiteral("exception"))) {
        const QString handled =
            exceptionHandled(event) ? QStringLiteral("handled") : QStringLiteral("unhandled");
        const QString mechanism = mechanismType(event);
        // One arg() call with several strings fills all the places at once, so a "%2" inside the
        // exception's own text stays as it is.
        what = QStringLiteral("exception %1: %2 (%3)")
                   .arg(exceptionType(event), exceptionValue(event),
                        mechanism.isEmpty()
                            ? handled
                            : QStringLiteral("%1, mechanism %2").arg(handled, mechanism));
    } else {
        what = QStringLiteral("message: ") + messageText(event);
    }
    const QJsonObject user = event.value(QStringLiteral("user")).toObject();
    const QString userText = user.isEmpty()
                                 ? QStringLiteral("no user")
                                 : QStringLiteral("user %1/%2")
                                       .arg(user.value(QStringLiteral("username")).toString(),
                                            user.value(QStringLiteral("id")).toString());
    // Escaping comes last and covers the whole line, so a newline in any field, even the user
    // name, cannot split it.
    return oneLine(
        QStringLiteral("%1 %2 [%3] %4")
            .arg(event.value(QStringLiteral("event_id")).toString(), level(event), userText, what));
}

}  // namespace qm::sentry_event
