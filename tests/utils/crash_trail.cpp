/*
 * Starts the crash reporter once per process and gives each test only what came after its trail
 * was made: breadcrumbs from a noted index on, and events through an observer that the destructor
 * removes, as it points into the trail.
 */
#include "crash_trail.h"

#include "crash/crash_reporter.h"

namespace qm::test {

void startCrashReporter() {
    static const bool started = [] {
        crash::start(
            [](crash::Options& options) {
                options.dsn = QStringLiteral("http://key@127.0.0.1:9/1");
                // Room for 1048576 breadcrumbs, so that old ones are not dropped and start_ keeps
                // its meaning.
                options.maxBreadcrumbs = 1 << 20;
            },
            {});
        return true;
    }();
    (void)started;
}

CrashTrail::CrashTrail() {
    startCrashReporter();
    start_ = crash::breadcrumbs().size();
    crash::setEventObserver([this](const QJsonObject& event) { events_.append(event); });
}

CrashTrail::~CrashTrail() {
    crash::setEventObserver({});
}

QStringList CrashTrail::newBreadcrumbs() const {
    QStringList messages;
    const QList<crash::Breadcrumb> all = crash::breadcrumbs();
    for (qsizetype i = start_; i < all.size(); ++i) {
        messages.append(all[i].message);
    }
    return messages;
}

}  // namespace qm::test
