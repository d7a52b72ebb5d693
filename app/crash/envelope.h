// The Sentry envelope of one event and the headers its POST carries.
//
//   {"event_id":"…","dsn":"…","sent_at":"…"}\n
//   {"type":"event","length":<payload bytes>}\n
//   <payload>\n
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "crash/dsn.h"

namespace qm::crash {

// An event waiting to be sent: its id and its JSON, already serialised; or an envelope that an
// earlier run stored, named by its file.
struct PendingEvent {
    QString eventId;
    QByteArray payload;
    QString storedFile;
};

QByteArray encodeEnvelope(const PendingEvent& event, const Dsn& dsn, const QDateTime& sentAt);

// "Sentry sentry_version=7, sentry_client=<sdk>/<version>, sentry_key=<public key>"
QByteArray authHeader(const Dsn& dsn);

inline constexpr const char* envelopeContentType = "application/x-sentry-envelope";

}  // namespace qm::crash
