#include "crash/rate_limit.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>

namespace qm::crash {
namespace {

// A pause longer than a day is taken as a day: a broken header must not silence us for good.
constexpr qint64 maxPauseMs = 24LL * 3600 * 1000;

std::optional<qint64> secondsToMs(const QByteArray& text) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || std::isnan(seconds) || seconds < 0) {
        return std::nullopt;
    }
    // Held to a day before the conversion: a value beyond qint64 cannot be converted at all.
    const double milliseconds = seconds * 1000.0;
    return milliseconds >= static_cast<double>(maxPauseMs) ? maxPauseMs
                                                           : static_cast<qint64>(milliseconds);
}

bool appliesToEvents(const QByteArray& categories) {
    if (categories.trimmed().isEmpty()) {
        return true;
    }
    for (const QByteArray& category : categories.split(';')) {
        const QByteArray name = category.trimmed();
        if (name == "error" || name == "default") {
            return true;
        }
    }
    return false;
}

std::optional<qint64> fromSentryRateLimits(const QByteArray& header) {
    std::optional<qint64> longest;
    for (const QByteArray& entry : header.split(',')) {
        const QList<QByteArray> fields = entry.split(':');
        if (fields.isEmpty() || fields.first().trimmed().isEmpty()) {
            continue;
        }
        const auto pause = secondsToMs(fields.first());
        const QByteArray categories = fields.size() > 1 ? fields.at(1) : QByteArray();
        if (pause && appliesToEvents(categories)) {
            longest = std::max(longest.value_or(0), *pause);
        }
    }
    return longest;
}

// An HTTP date, "Wed, 21 Oct 2015 07:28:00 GMT" (or any RFC 2822 date with a zone offset).
QDateTime httpDate(const QString& text) {
    QDateTime time =
        QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (time.isValid()) {
        time.setTimeSpec(Qt::UTC);
        return time;
    }
    return QDateTime::fromString(text, Qt::RFC2822Date);
}

std::optional<qint64> fromRetryAfter(const QByteArray& header, const QDateTime& now) {
    if (header.trimmed().isEmpty()) {
        return std::nullopt;
    }
    if (const auto pause = secondsToMs(header)) {
        return pause;
    }
    const QDateTime until = httpDate(QString::fromLatin1(header.trimmed()));
    if (!until.isValid()) {
        return std::nullopt;
    }
    return std::clamp<qint64>(now.msecsTo(until), 0, maxPauseMs);
}

}  // namespace

std::optional<qint64> rateLimitPause(const QByteArray& sentryRateLimits,
                                     const QByteArray& retryAfter, const QDateTime& now) {
    if (const auto pause = fromSentryRateLimits(sentryRateLimits)) {
        return pause;
    }
    return fromRetryAfter(retryAfter, now);
}

}  // namespace qm::crash
