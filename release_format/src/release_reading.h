// Reading the signed release strictly: every refusal is a ReleaseRefused, and each value must be
// exactly of its documented form.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "release_format/signed_release.h"

namespace qm::release_reading {

// Throws ReleaseRefused("The release manifest is refused: " + why).
[[noreturn]] void refuse(const QString& why);
// The same, for a payload that is not the documented release JSON.
[[noreturn]] void refusePayload(const QString& why);

// Only canonical standard base64: one text for one byte string.
QByteArray strictBase64(const QJsonValue& value, const QString& what);
// object[key] as an integer a JSON number holds exactly, at least 0; `where` names the object.
qint64 nonNegativeInteger(const QJsonObject& object, const QString& key, const QString& where);
QString text(const QJsonObject& object, const QString& key, const QString& where);
// object[key] as an ISO 8601 time with a zone, in UTC.
QDateTime instant(const QJsonObject& object, const QString& key);
// object["sha256"]: 64 lower-case hex digits, as 32 raw bytes.
QByteArray rawDigest(const QJsonObject& object, const QString& where);

// The release of a verified payload.
SignedRelease parsePayload(const QByteArray& payload);

}  // namespace qm::release_reading
