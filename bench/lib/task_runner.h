// Running a coroutine to its end from plain code (a bench's main), failures included.
#pragma once

#include <qcoro/qcorotask.h>

namespace qm::bench {

// Runs task to its end on a nested event loop and rethrows its failure, if any. (QCoro's own
// waitFor() of the version we build with never returns when the task throws.)
void runToEnd(QCoro::Task<> task);

}  // namespace qm::bench
