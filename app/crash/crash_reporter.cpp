// Placeholder hub: records the scope and breadcrumbs in memory and hands events to the observer.
// The Sentry transport replaces the sending half.
#include "crash/crash_reporter.h"

#include <QUuid>

namespace qm::crash {
namespace {

struct Hub {
    bool enabled = false;
    Options options;
    Scope scope;
    QList<Breadcrumb> breadcrumbs;
    EventObserver observer;
};

Hub& hub() {
    static Hub instance;
    return instance;
}

void emitEvent(QJsonObject event) {
    if (hub().observer) {
        hub().observer(event);
    }
}

}  // namespace

void start(const std::function<void(Options&)>& configure, const std::function<void()>& appRunner) {
    Options options;
    if (configure) {
        configure(options);
    }
    hub().options = options;
    hub().enabled = !options.dsn.isEmpty();
    if (appRunner) {
        appRunner();
    }
}

bool isEnabled() { return hub().enabled; }

void configureScope(const std::function<void(Scope&)>& callback) {
    if (!hub().enabled) {
        return;
    }
    Scope copy = hub().scope;
    try {
        callback(copy);
        hub().scope = copy;
    } catch (...) {
    }
}

void addBreadcrumb(const QString& message) {
    if (!hub().enabled) {
        return;
    }
    hub().breadcrumbs.append({message, QDateTime::currentDateTimeUtc()});
    while (hub().breadcrumbs.size() > hub().options.maxBreadcrumbs) {
        hub().breadcrumbs.removeFirst();
    }
}

void captureException(const std::exception& error) {
    if (!hub().enabled) {
        return;
    }
    emitEvent({{QStringLiteral("exception"), QString::fromUtf8(error.what())}});
}

void captureMessage(const QString& message, Level) {
    if (!hub().enabled) {
        return;
    }
    emitEvent({{QStringLiteral("message"), message}});
}

QList<Breadcrumb> breadcrumbs() { return hub().breadcrumbs; }

void setEventObserver(EventObserver observer) { hub().observer = std::move(observer); }

}  // namespace qm::crash
