/*
 * Frames one serialised event as a Sentry envelope of three lines and builds the authorisation
 * header that goes with it.
 */
#include "crash/envelope.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "crash/sdk.h"

namespace qm::crash {

// Reads only the id and the payload of the event; storedFile plays no part.
QByteArray encodeEnvelope(const PendingEvent& event, const Dsn& dsn, const QDateTime& sentAt) {
    const QJsonObject header{
        {QStringLiteral("event_id"), event.eventId},
        {QStringLiteral("dsn"), dsn.publicForm()},
        {QStringLiteral("sent_at"), sentAt.toUTC().toString(Qt::ISODateWithMs)},
    };
    // The length counts the payload's bytes as given, so the payload must be appended unchanged;
    // the newline after it is not counted.
    const QJsonObject itemHeader{
        {QStringLiteral("type"), QStringLiteral("event")},
        {QStringLiteral("length"), event.payload.size()},
    };
    QByteArray envelope = QJsonDocument(header).toJson(QJsonDocument::Compact);
    envelope += '\n';
    envelope += QJsonDocument(itemHeader).toJson(QJsonDocument::Compact);
    envelope += '\n';
    envelope += event.payload;
    envelope += '\n';
    return envelope;
}

QByteArray authHeader(const Dsn& dsn) {
    return QStringLiteral("Sentry sentry_version=7, sentry_client=%1, sentry_key=%2")
        .arg(sdk::clientName(), dsn.publicKey)
        .toUtf8();
}

}  // namespace qm::crash
