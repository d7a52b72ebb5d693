// The crash reporter as the tests see it: started once with a DSN so that breadcrumbs are kept,
// the trail added since a mark and the events captured meanwhile.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <functional>

namespace qm::test {

// Starts the reporter with a DSN that points at a closed local port and room for every
// breadcrumb, unless it is running already (a reset for testing stops it: the next call starts it
// afresh).
void startCrashReporter();

// Every breadcrumb message recorded so far, oldest first.
QStringList breadcrumbMessages();

// Starts the reporter, remembers where the breadcrumb trail stands now and records every event
// captured while it lives.
class CrashTrail {
public:
    CrashTrail();
    ~CrashTrail();
    CrashTrail(const CrashTrail&) = delete;
    CrashTrail& operator=(const CrashTrail&) = delete;

    QStringList newBreadcrumbs() const;
    const QList<QJsonObject>& events() const { return _events; }
    // Whether some captured event carries text (in any field).
    bool anyMentions(const QString& text) const;

    // Runs for each event as it is captured.
    std::function<void(const QJsonObject&)> onEvent;

private:
    qsizetype _start;
    QList<QJsonObject> _events;
};

}  // namespace qm::test
