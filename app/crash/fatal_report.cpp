/*
 * Renders the hub's state ahead of time into the first part of an envelope, which the signal
 * handler can copy out as it is, since building JSON is off limits inside a handler.
 */
#include "crash/fatal_report.h"

#include <QJsonDocument>
#include <QUuid>

#include "crash/fatal_signal_handler.h"
#include "crash/hub.h"
#include "crash/loaded_images.h"

namespace qm::crash {
namespace {

// The envelope up to the payload's closing brace, which the handler writes after its fields.
QByteArray reportPrefix(const EventContext& context, const QString& eventId) {
    QJsonObject event = signalEventSkeleton(context, loadedImages());
    event.insert(QStringLiteral("event_id"), eventId);
    const QJsonObject header{{QStringLiteral("event_id"), eventId},
                             {QStringLiteral("dsn"), hub().dsn->publicForm()}};
    QByteArray prefix = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // No length is given because the handler has yet to append an unknown number of bytes; the
    // item then ends at the first newline, and compact JSON contains none.
    prefix += "\n{\"type\":\"event\"}\n";
    QByteArray payload = QJsonDocument(event).toJson(QJsonDocument::Compact);
    payload.chop(1);  // the closing brace
    return prefix + payload;
}

}  // namespace

void refreshFatalReport() {
    if (!hub().enabled || !hub().cache || !hub().dsn) {
        return;
    }
    const QString eventId = QUuid::createUuid().toString(QUuid::Id128);
    EventContext context = currentContext();
    while (!prepareFatalReport(reportPrefix(context, eventId), eventId.toLatin1())) {
        if (context.breadcrumbs.isEmpty()) {
            diagnose(QStringLiteral("the crash report does not fit its buffer"));
            return;
        }
        // 100 breadcrumbs shrink to 75, then to 57; below eight they go one at a time, so the loop
        // always ends.
        context.breadcrumbs.remove(0, std::max<qsizetype>(1, context.breadcrumbs.size() / 4));
    }
}

}  // namespace qm::crash
