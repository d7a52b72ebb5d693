// The hub: options, scope and breadcrumbs of the process, and the calls that turn them into
// events for the transport.
#include "crash/crash_reporter.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QtDebug>

#include "crash/breadcrumb_trace.h"
#include "crash/fatal_report.h"
#include "crash/fatal_signal_handler.h"
#include "crash/hub.h"
#include "crash/terminate_handler.h"

namespace qm::crash {
namespace {

// The exit flush leaves this much of its two seconds for storing what is still unsent.
constexpr int exitFlushMs = 2000;
constexpr int storingReserveMs = 200;

void flushAtExit() {
    if (hub().transport) {
        // Waits at most 1800 ms, the two seconds less the reserve, before the rest goes to
        // storeUnsent().
        hub().transport->flush(exitFlushMs - storingReserveMs);
        hub().transport->storeUnsent();
    }
}

// The application object is being destroyed: the network manager must go while Qt still runs.
void releaseNetworkAtApplicationEnd() {
    if (hub().transport) {
        hub().transport->shutdown();
    }
}

void hookApplicationExit() {
    // start() may run more than once; removing the routine first keeps it registered a single
    // time.
    qRemovePostRoutine(&releaseNetworkAtApplicationEnd);
    qAddPostRoutine(&releaseNetworkAtApplicationEnd);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The transport is the context object, so the connection ends with it.
        QObject::connect(app, &QCoreApplication::aboutToQuit, hub().transport.get(),
                         [] { flushAtExit(); });
    }
}

Options configuredOptions(const std::function<void(Options&)>& configure) {
    Options options;
    if (!configure) {
        return options;
    }
    try {
        configure(options);
    } catch (const std::exception& error) {
        diagnose(QStringLiteral("the options callback failed: ") + QString::fromUtf8(error.what()));
        // Options filled in halfway are dropped and plain defaults returned, so a failed callback
        // cannot leave a mixture.
        return {};
    } catch (...) {
        diagnose(QStringLiteral("the options callback failed"));
        return {};
    }
    return options;
}

// May return null: the reporter then runs without a cache, and start() also leaves the fatal
// signal handler uninstalled.
std::shared_ptr<OfflineCache> openCache(const QString& option) {
    const QString path = option.isEmpty() ? OfflineCache::defaultPath() : option;
    QString why;
    std::shared_ptr<OfflineCache> cache = OfflineCache::open(path, &why);
    if (!cache) {
        diagnose(why + QStringLiteral("; undelivered events are not kept"));
    }
    return cache;
}

// Keeps a failure inside the reporter from reaching the installer code that called it: the
// exception ends here and becomes a diagnostic text. Because of noexcept, an exception thrown by
// diagnose itself would end the process.
template <typename Body>
void guarded(const char* what, Body body) noexcept {
    try {
        body();
    } catch (const std::exception& error) {
        diagnose(QString::fromUtf8(what) + QStringLiteral(" failed: ") +
                 QString::fromUtf8(error.what()));
    } catch (...) {
        diagnose(QString::fromUtf8(what) + QStringLiteral(" failed"));
    }
}

}  // namespace

// Created on first use, so callers do not depend on the order in which static objects of different
// files are initialised.
Hub& hub() {
    static Hub instance;
    return instance;
}

EventContext currentContext() {
    return {hub().options.environment, hub().scope, hub().breadcrumbs};
}

// The observer and the transport are guarded separately, so an observer that throws does not keep
// the event from being queued. The observer comes first and is called even when there is no
// transport.
void submitEvent(const QJsonObject& event) {
    guarded("handing an event to the observer", [&] {
        if (hub().observer) {
            hub().observer(event);
        }
    });
    guarded("queueing an event", [&] {
        if (hub().transport) {
            hub().transport->enqueue({event.value(QStringLiteral("event_id")).toString(),
                                      QJsonDocument(event).toJson(QJsonDocument::Compact),
                                      {}});
        }
    });
}

void diagnose(const QString& text) {
    if (hub().options.debug) {
        qInfo().noquote() << "crash reporter:" << text;
    }
}

// Takes down the previous run before building the next, so it can be called again. Options, scope,
// breadcrumbs, cache and transport are replaced, while the observer and the limits stay as they
// were set.
void start(const std::function<void(Options&)>& configure, const std::function<void()>& appRunner) {
    if (hub().transport) {
        hub().transport->shutdown();
        hub().transport.reset();
    }
    // The handler was installed with the cache's folder, so it goes before the cache is dropped.
    uninstallFatalSignalHandler();
    hub().cache.reset();
    hub().options = configuredOptions(configure);
    hub().scope = Scope();
    hub().breadcrumbs.clear();
    hub().dsn = parseDsn(hub().options.dsn);
    hub().enabled = hub().dsn.has_value();
    if (hub().enabled) {
        // If opening throws, the cache stays null from the reset above and the transport is still
        // created.
        guarded("opening the offline cache",
                [] { hub().cache = openCache(hub().options.cacheDirectory); });
        hub().transport = std::make_unique<Transport>(*hub().dsn, hub().limits, hub().cache);
        hookApplicationExit();
        installTerminateHandler();
        // What follows needs the cache: its stored files are queued again, and its folder is
        // passed to the signal handler. The report is prepared only after the handler is
        // installed.
        if (hub().cache) {
            guarded("sending stored events",
                    [] { hub().transport->enqueueStored(hub().cache->storedFiles()); });
            installFatalSignalHandler(hub().cache->folder());
            guarded("preparing the crash report", [] { refreshFatalReport(); });
        }
    } else {
        diagnose(QStringLiteral("no usable DSN; the reporter stays disabled"));
    }
    // Runs whether or not the reporter is enabled, and unguarded, so the application's own
    // exceptions reach the caller of start().
    if (appRunner) {
        appRunner();
    }
}

bool isEnabled() {
    return hub().enabled;
}

void configureScope(const std::function<void(Scope&)>& callback) {
    if (!hub().enabled || !callback) {
        return;
    }
    guarded("the scope callback", [&] {
        // The callback edits a copy, so one that throws halfway leaves the current scope
        // unchanged.
        Scope copy = hub().scope;
        callback(copy);
        hub().scope = std::move(copy);
        refreshFatalReport();
    });
}

void addBreadcrumb(const QString& message) {
    if (!hub().enabled) {
        return;
    }
    guarded("adding a breadcrumb", [&] {
        hub().breadcrumbs.append({message, QDateTime::currentDateTimeUtc()});
        // Traced before trimming: with a limit of 0 the list is emptied below, and last() needs an
        // entry.
        if (hub().options.traceBreadcrumbs) {
            traceBreadcrumb(hub().breadcrumbs.last());
        }
        // The oldest entries go first: with a limit of 100, the 101st breadcrumb pushes out one. A
        // negative limit counts as 0.
        const qsizetype excess =
            hub().breadcrumbs.size() - std::max(hub().options.maxBreadcrumbs, 0);
        if (excess > 0) {
            hub().breadcrumbs.remove(0, excess);
        }
        refreshFatalReport();
    });
}

void captureException(const std::exception& error) {
    // While the reporter is disabled the event is not even built, so the observer does not see it
    // either.
    if (!hub().enabled) {
        return;
    }
    guarded("capturing an exception", [&] {
        submitEvent(exceptionEvent(currentContext(), describe(error, true), Level::Error));
    });
}

void captureMessage(const QString& message, Level level) {
    if (!hub().enabled) {
        return;
    }
    guarded("capturing a message",
            [&] { submitEvent(messageEvent(currentContext(), message, level)); });
}

QList<Breadcrumb> breadcrumbs() {
    return hub().breadcrumbs;
}

bool flush(int maxMs) {
    // With no transport there is nothing to wait for, which counts as flushed.
    if (!hub().enabled || !hub().transport) {
        return true;
    }
    // Stays false when the flush throws, so a failure is not taken for delivery.
    bool done = false;
    guarded("flushing", [&] { done = hub().transport->flush(maxMs); });
    return done;
}

void setEventObserver(EventObserver observer) {
    hub().observer = std::move(observer);
}

void resetForTesting() {
    // Both handlers are taken out before the hub is replaced, and the transport is shut down
    // before the assignment below destroys it.
    restoreTerminateHandler();
    uninstallFatalSignalHandler();
    if (hub().transport) {
        hub().transport->shutdown();
    }
    // Unlike start(), this also drops the observer and puts the limits back to their defaults.
    hub() = Hub();
}

void setSendTimeoutForTesting(int milliseconds) {
    // To be set before start(), which passes the limits to the new transport.
    hub().limits.sendTimeoutMs = milliseconds;
}

}  // namespace qm::crash
