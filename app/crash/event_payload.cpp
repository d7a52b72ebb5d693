/*
 * Builds the JSON of Sentry events from a snapshot of the hub's state. The three event builders
 * begin with baseEvent, which fills in the fields they share, and then add what was captured: an
 * exception, a message, or the image list for a crash by signal. Text from breadcrumbs, exceptions
 * and messages passes through boundedText on its way in. No state is kept between calls.
 */
#include "crash/event_payload.h"

#include <cxxabi.h>

#include <QJsonArray>
#include <QSysInfo>
#include <QUuid>
#include <cstdlib>
#include <memory>

#include "crash/sdk.h"

namespace qm::crash {
namespace {

QString utcTimestamp(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject osContext() {
    return {
        {QStringLiteral("name"), QSysInfo::productType()},
        {QStringLiteral("version"), QSysInfo::productVersion()},
        {QStringLiteral("kernel_version"), QSysInfo::kernelVersion()},
    };
}

// Keeps the order of the list; an empty list still gives an object, with an empty values array.
QJsonObject breadcrumbValues(const QList<Breadcrumb>& breadcrumbs) {
    QJsonArray values;
    for (const Breadcrumb& crumb : breadcrumbs) {
        values.append(QJsonObject{
            {QStringLiteral("timestamp"), utcTimestamp(crumb.timestamp)},
            {QStringLiteral("message"), boundedText(crumb.message)},
            {QStringLiteral("level"), QStringLiteral("info")},
        });
    }
    return {{QStringLiteral("values"), values}};
}

// Each call draws a new id, 32 hex digits without dashes, and takes the current time, so two
// events built from one context still differ.
QJsonObject baseEvent(const EventContext& context, Level level) {
    QJsonObject event{
        {QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128)},
        {QStringLiteral("timestamp"), utcTimestamp(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), levelName(level)},
        // Sentry's own default when no environment is configured.
        {QStringLiteral("environment"),
         context.environment.isEmpty() ? QStringLiteral("production") : context.environment},
        {QStringLiteral("sdk"), QJsonObject{{QStringLiteral("name"), sdk::name()},
                                            {QStringLiteral("version"), sdk::version()}}},
        {QStringLiteral("contexts"), QJsonObject{{QStringLiteral("os"), osContext()}}},
        {QStringLiteral("breadcrumbs"), breadcrumbValues(context.breadcrumbs)},
    };
    // Without a user the key is left out altogether, and so are the tags below when there are
    // none.
    if (const auto& user = context.scope.user()) {
        event.insert(QStringLiteral("user"),
                     QJsonObject{{QStringLiteral("id"), user->id},
                                 {QStringLiteral("username"), user->username}});
    }
    if (!context.scope.tags().isEmpty()) {
        QJsonObject tags;
        for (auto it = context.scope.tags().cbegin(); it != context.scope.tags().cend(); ++it) {
            tags.insert(it.key(), it.value());
        }
        event.insert(QStringLiteral("tags"), tags);
    }
    return event;
}

}  // namespace

QString levelName(Level level) {
    switch (level) {
        case Level::Debug:
            return QStringLiteral("debug");
        case Level::Info:
            return QStringLiteral("info");
        case Level::Warning:
            return QStringLiteral("warning");
        case Level::Error:
            return QStringLiteral("error");
        case Level::Fatal:
            return QStringLiteral("fatal");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new Level lacks its case.
    return QStringLiteral("error");
}

QString boundedText(const QString& text) {
    if (text.size() <= maxTextLength) {
        return text;
    }
    // One place is kept for the ellipsis: 8193 UTF-16 units become 8191 plus the ellipsis, 8192 in
    // all. When the last unit kept would be the first half of a pair, only 8190 stay.
    qsizetype cut = maxTextLength - 1;
    if (text.at(cut - 1).isHighSurrogate()) {
        --cut;  // never split a surrogate pair
    }
    return text.left(cut) + QChar(0x2026);
}

QString demangledTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it must be released with free, not
    // delete; on failure the pointer is null and the mangled name is used.
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && readable) {
        return QString::fromUtf8(readable.get());
    }
    return QString::fromUtf8(type.name());
}

// std::exception is polymorphic, so typeid on the reference gives the class that was thrown,
// provided the caller caught it by reference.
ExceptionInfo describe(const std::exception& error, bool handled) {
    return {demangledTypeName(typeid(error)), QString::fromUtf8(error.what()), handled};
}

QJsonObject exceptionEvent(const EventContext& context, const ExceptionInfo& exception,
                           Level level) {
    QJsonObject event = baseEvent(context, level);
    const QJsonObject entry{
        {QStringLiteral("type"), exception.type},
        {QStringLiteral("value"), boundedText(exception.value)},
        {QStringLiteral("mechanism"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("generic")},
                     {QStringLiteral("handled"), exception.handled}}},
    };
    event.insert(QStringLiteral("exception"),
                 QJsonObject{{QStringLiteral("values"), QJsonArray{entry}}});
    return event;
}

QJsonObject messageEvent(const EventContext& context, const QString& message, Level level) {
    QJsonObject event = baseEvent(context, level);
    event.insert(QStringLiteral("message"),
                 QJsonObject{{QStringLiteral("formatted"), boundedText(message)}});
    return event;
}

}  // namespace qm::crash

namespace qm::crash {

QJsonObject signalEventSkeleton(const EventContext& context, const QJsonArray& images) {
    QJsonObject event = baseEvent(context, Level::Fatal);
    // This would be the time of preparation, not of the crash; the signal handler writes its own
    // timestamp.
    event.remove(QStringLiteral("timestamp"));
    event.insert(QStringLiteral("debug_meta"), QJsonObject{{QStringLiteral("images"), images}});
    return event;
}

}  // namespace qm::crash
