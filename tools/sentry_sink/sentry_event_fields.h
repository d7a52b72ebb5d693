// Short reads of the fields of a received Sentry event, so that tests say what they check.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace qm::sentry_event {

// The messages of the event's breadcrumbs, oldest first.
QStringList breadcrumbMessages(const QJsonObject& event);
// The first exception entry ({} when the event has none).
QJsonObject exception(const QJsonObject& event);
QString exceptionType(const QJsonObject& event);
QString exceptionValue(const QJsonObject& event);
// mechanism.handled of the first exception entry; false when absent.
bool exceptionHandled(const QJsonObject& event);
// mechanism.type of the first exception entry ("signalhandler", "generic"); empty when absent.
QString mechanismType(const QJsonObject& event);
// The message text (message.formatted, or message when it is a plain string).
QString messageText(const QJsonObject& event);
QString level(const QJsonObject& event);
QString tag(const QJsonObject& event, const QString& key);
// One line that describes the event, control characters escaped.
QString summary(const QJsonObject& event);
// text with its control characters escaped, so that it fits on one line.
QString oneLine(const QString& text);

}  // namespace qm::sentry_event
