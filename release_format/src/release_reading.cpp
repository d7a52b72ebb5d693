/*
 * Converts single JSON values of the release's envelope and payload into typed ones, throwing at
 * the first that departs from its form. instant() and rawDigest() build on text(), and payload
 * faults go through refusePayload() to refuse(). A missing key reads as an undefined value and
 * fails the type check, so nothing falls back to a default. The functions share no state.
 */
#include "release_reading.h"

#include <cmath>

namespace qm::release_reading {

namespace {

// Largest integer a JSON number holds exactly as a double.
constexpr double kMaxJsonInteger = 9007199254740992.0;
constexpr qsizetype kSha256Size = 32;

}  // namespace

// Callers rely on this not returning: the code after their checks uses the value without testing
// it again.
[[noreturn]] void refuse(const QString& why) {
    throw ReleaseRefused(QStringLiteral("The release manifest is refused: ") + why);
}

[[noreturn]] void refusePayload(const QString& why) {
    refuse(QStringLiteral("its signed payload is not the documented release JSON (%1)").arg(why));
}

// Only canonical standard base64: one text for one byte string. A character outside Latin-1
// becomes '?', which is not base64 either.
QByteArray strictBase64(const QJsonValue& value, const QString& what) {
    if (!value.isString()) {
        refuse(QStringLiteral("the envelope's %1 is not a text").arg(what));
    }
    const QByteArray encoded = value.toString().toLatin1();
    const auto decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the result again catches texts that are not canonical: "QR==" stands for the same
    // byte as "QQ==", but only the second equals the re-encoding.
    if (!decoded || decoded.decoded.toBase64() != encoded) {
        refuse(QStringLiteral("the envelope's %1 is not valid base64").arg(what));
    }
    return *decoded;
}

qint64 nonNegativeInteger(const QJsonObject& object, const QString& key, const QString& where) {
    const QJsonValue value = object.value(key);
    const double number = value.toDouble(-1);
    // 1.5 fails because trunc() gives 1, while 3.0 passes as 3. The upper bound also keeps the
    // cast below within qint64.
    if (!value.isDouble() || number < 0 || number > kMaxJsonInteger ||
        std::trunc(number) != number) {
        refusePayload(QStringLiteral("%1 \"%2\" is not a non-negative integer").arg(where, key));
    }
    return static_cast<qint64>(number);
}

QString text(const QJsonObject& object, const QString& key, const QString& where) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        refusePayload(QStringLiteral("%1 \"%2\" is not a text").arg(where, key));
    }
    return value.toString();
}

QDateTime instant(const QJsonObject& object, const QString& key) {
    const QString value = text(object, key, QStringLiteral("the release's"));
    const QDateTime parsed = QDateTime::fromString(value, Qt::ISODate);
    // Text without a zone parses as local time, whose meaning would depend on the machine, so it
    // is refused. "2030-01-01T02:00:00+02:00" passes and becomes 00:00 UTC.
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime) {
        refusePayload(QStringLiteral("\"%1\" is not an ISO 8601 time with a zone: %2")
                          .arg(key, value.left(64)));
    }
    return parsed.toUTC();
}

QByteArray rawDigest(const QJsonObject& object, const QString& where) {
    const QString digest = text(object, QStringLiteral("sha256"), where);
    const QByteArray raw = QByteArray::fromHex(digest.toLatin1());
    // fromHex() skips characters that are not hex digits, so both lengths are checked; comparing
    // with toHex() then rules out upper case.
    if (digest.size() != 2 * kSha256Size || raw.size() != kSha256Size ||
        raw.toHex() != digest.toLatin1()) {
        refusePayload(QStringLiteral("%1 \"sha256\" is not 64 lower-case hex digits").arg(where));
    }
    return raw;
}

}  // namespace qm::release_reading
