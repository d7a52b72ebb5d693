// Where the time of one install went, read from the breadcrumbs the install sequence leaves on
// its way: each span between two breadcrumbs is put down to the step the later one reports
// ("DMG mounted at ..." ends the attach, "User admin status: ..." ends the signature check, and so
// on). A breadcrumb this bench does not know yet is named after its text, so a changed sequence
// still shows where its time goes.
#pragma once

#include <QDateTime>
#include <QList>
#include <map>
#include <string>
#include <vector>

#include "crash/crash_reporter.h"

namespace qm::bench {

// The phase a breadcrumb ends: "attach", "verify_and_copy", "flush_swap", "copy", "launch",
// "cleanup", ...
std::string phaseEndedBy(const QString& breadcrumb);

// Milliseconds per phase from start to end; the span after the last breadcrumb is named
// lastPhase. A phase that occurs twice is added up. Phases keep their first order in `order`.
struct PhaseTimes {
    std::vector<std::string> order;
    std::map<std::string, double> milliseconds;
};
PhaseTimes phasesOf(const QDateTime& start, const QList<crash::Breadcrumb>& trail,
                    const QDateTime& end, const std::string& lastPhase);

}  // namespace qm::bench
