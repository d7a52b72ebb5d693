// The JSON of one Sentry event, built from what the scope holds at the moment of capture.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <exception>
#include <typeinfo>

#include "crash/crash_reporter.h"

namespace qm::crash {

// Everything from the hub that an event carries besides what was captured.
struct EventContext {
    QString environment;
    Scope scope;
    QList<Breadcrumb> breadcrumbs;
};

// What an exception entry says: the error's type, its text and whether the code caught it.
struct ExceptionInfo {
    QString type;
    QString value;
    bool handled = true;
};

QJsonObject exceptionEvent(const EventContext& context, const ExceptionInfo& exception,
                           Level level);
QJsonObject messageEvent(const EventContext& context, const QString& message, Level level);

// A fatal event without its timestamp and exception, which only a crash by signal can tell,
// with debug_meta.images so that the server can symbolicate its frames.
QJsonObject signalEventSkeleton(const EventContext& context, const QJsonArray& images);

// The readable C++ name of a type ("qm::HttpClientError" rather than "N2qm15HttpClientErrorE").
QString demangledTypeName(const std::type_info& type);

// The dynamic type and what() of error.
ExceptionInfo describe(const std::exception& error, bool handled);

// Texts put into events are bounded so that one huge text cannot make an event the server
// refuses; the server cuts messages at this many characters anyway.
inline constexpr qsizetype maxTextLength = 8192;
QString boundedText(const QString& text);

QString levelName(Level level);

}  // namespace qm::crash
