// The breadcrumb trace: each breadcrumb, as it is added, written to standard error as one line
//   breadcrumb <UTC time, ISO 8601 with milliseconds> <message, line breaks made spaces>
// so that a program timing the installer from outside (a benchmark) can split its run into steps.
// Off unless Options::traceBreadcrumbs is set; the installer sets it only in builds made with the
// build setting QM_TRACE_BREADCRUMBS, never in a release.
#pragma once

#include <QByteArray>

#include "crash/crash_reporter.h"

namespace qm::crash {

// The trace line of one breadcrumb, ending with a line break.
QByteArray breadcrumbTraceLine(const Breadcrumb& breadcrumb);

// Writes the trace line to standard error at once (unbuffered, one write).
void traceBreadcrumb(const Breadcrumb& breadcrumb);

}  // namespace qm::crash
