// The crash reporter as the tests see it: started once with a DSN so that breadcrumbs are kept,
// and the trail added since a mark.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QStringList>

namespace qm::test {

// Starts the reporter (once per process) and clears the captured events.
void startCrashReporter();

// Remembers where the breadcrumb trail and the captured events stand now.
class CrashTrail {
public:
    CrashTrail();
    ~CrashTrail();
    QStringList newBreadcrumbs() const;
    const QList<QJsonObject>& events() const { return events_; }

private:
    qsizetype start_;
    QList<QJsonObject> events_;
};

}  // namespace qm::test
