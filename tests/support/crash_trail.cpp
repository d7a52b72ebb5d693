/*
 * Starts the crash reporter on demand and observes it through a breadcrumb index and an event
 * observer.
 */
#include "crash_trail.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "crash/crash_reporter.h"

namespace qm::test {

void startCrashReporter() {
    if (crash::isEnabled()) {
        return;
    }
    crash::start(
        [](crash::Options& options) {
            options.dsn = QStringLiteral("http://key@127.0.0.1:9/1");
            // Room for 1048576 breadcrumbs: dropping old ones would shift the positions that
            // _start relies on.
            options.maxBreadcrumbs = 1 << 20;
        },
        {});
}

QStringList breadcrumbMessages() {
    QStringList messages;
    for (const crash::Breadcrumb& breadcrumb : crash::breadcrumbs()) {
        messages.append(breadcrumb.message);
    }
    return messages;
}

CrashTrail::CrashTrail() {
    startCrashReporter();
    _start = crash::breadcrumbs().size();
    crash::setEventObserver([this](const QJsonObject& event) {
        // Stored before onEvent runs, so the callback already finds the event in events().
        _events.append(event);
        if (onEvent) {
            onEvent(event);
        }
    });
}

CrashTrail::~CrashTrail() {
    // The observer captured this, so it must be cleared before the object is gone.
    crash::setEventObserver({});
}

QStringList CrashTrail::newBreadcrumbs() const {
    return breadcrumbMessages().mid(_start);
}

bool CrashTrail::anyMentions(const QString& text) const {
    // Compare in the events' own JSON spelling, so that line breaks and quotes match.
    const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // The text a"b becomes ["a\"b"]; dropping two characters at each end leaves a\"b, the form it
    // has inside an event.
    const QByteArray needle = quoted.mid(2, quoted.size() - 4);
    for (const QJsonObject& event : _events) {
        if (QJsonDocument(event).toJson(QJsonDocument::Compact).contains(needle)) {
            return true;
        }
    }
    return false;
}

}  // namespace qm::test
