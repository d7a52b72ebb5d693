// The process-wide crash reporter: a small Sentry-protocol client.
//
// Contract
// - One hub with one scope for the whole process. Every call comes from the UI thread, returns at
//   once and never throws into the caller; sending is the reporter's own background business.
// - Until start() has been called with a usable DSN the reporter is disabled and every call is a
//   no-op (breadcrumbs are not even recorded).
// - Breadcrumbs are message-only, level "info", stamped in UTC when added; the oldest is dropped
//   once more than Options::maxBreadcrumbs are held.
// - Each captured event carries the scope's user, tags and the breadcrumbs added before it.
// - Events are sent as Sentry envelopes in the background; at application exit (aboutToQuit)
//   what is still queued or in flight gets at most two seconds to leave, storing included.
// - An offline cache (crash/offline_cache.h) keeps what could not be delivered; the next start
//   sends it before any new event. With a cache, a crash by signal is written there too
//   (crash/fatal_signal_handler.h). A cache folder that is refused leaves the reporter working
//   without one.
// - Unhandled errors (see crash/unhandled.h, crash/guarded_application.h) are captured with
//   mechanism.handled = false; start() installs a std::terminate handler that reports and aborts.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace qm::crash {

enum class Level { Debug, Info, Warning, Error, Fatal };

struct Options {
    QString dsn;
    double tracesSampleRate = 0.0;
    QString environment;
    bool debug = false;
    int maxBreadcrumbs = 100;
    // Where undelivered events and crash reports wait; empty: OfflineCache::defaultPath().
    QString cacheDirectory;
    // Also write every breadcrumb, with its time, to standard error (crash/breadcrumb_trace.h).
    bool traceBreadcrumbs = false;
};

struct User {
    QString id;
    QString username;
};

struct Breadcrumb {
    QString message;
    QDateTime timestamp;  // UTC
};

// What configureScope() callbacks may change.
class Scope {
public:
    void setUser(const User& user) { _user = user; }
    void setTag(const QString& key, const QString& value) { _tags.insert(key, value); }

    const std::optional<User>& user() const { return _user; }
    const QMap<QString, QString>& tags() const { return _tags; }

private:
    std::optional<User> _user;
    QMap<QString, QString> _tags;
};

// Starts the reporter: calls configure with the default options, then enables the reporter when
// the DSN parses, then calls appRunner (always, even when the reporter stays disabled). A
// configure callback that throws leaves the reporter disabled. Calling start() again begins
// afresh: empty scope, no breadcrumbs. Options::tracesSampleRate is kept but the reporter
// records no traces of its own.
void start(const std::function<void(Options&)>& configure, const std::function<void()>& appRunner);

bool isEnabled();

// Runs callback on a copy of the current scope at once; the copy replaces the scope only when
// the callback returns normally.
void configureScope(const std::function<void(Scope&)>& callback);

void addBreadcrumb(const QString& message);
void captureException(const std::exception& error);
void captureMessage(const QString& message, Level level = Level::Info);

// The breadcrumbs held now, oldest first.
QList<Breadcrumb> breadcrumbs();

// Gives queued and in-flight events up to maxMs to reach the server, running a local event loop
// meanwhile. True when nothing is left to send. A no-op returning true when disabled.
bool flush(int maxMs = 2000);

// Test seam: called with every event as it is queued for sending (the event JSON).
using EventObserver = std::function<void(const QJsonObject& event)>;
void setEventObserver(EventObserver observer);

// Test seam: forgets options, scope, breadcrumbs, observer and every pending send, restores the
// terminate and signal handlers that start() replaced and leaves the reporter disabled, as
// before start().
void resetForTesting();

// Test seam: how long a silent send may take before it is dropped, for the next start()
// (the default is ten seconds). Cleared by resetForTesting().
void setSendTimeoutForTesting(int milliseconds);

}  // namespace qm::crash
