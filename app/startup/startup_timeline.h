// Where the start-up's time goes: named moments of the start, in milliseconds since the process
// began, printed as one line to standard error once the first frame is on the screen.
//
// Contract
// - Nothing is recorded or printed unless the environment sets QM_STARTUP_BREAKDOWN to a value
//   other than empty or "0" when the process starts; then mark() records the time of each name
//   the first time it is given, and printBreakdown() writes, once:
//     startup breakdown (ms since process start): loaded=32.1 main=32.2 ... cpu=54.0
//   "loaded" is when the app library's static initialisation ran (every library mapped and
//   relocated), "cpu" the CPU time the process had used when the line was written. The installer
//   marks main (runInstaller entered), application (QApplication made), window (window shown),
//   native_library (bound), crash_reporter (started), content (the screen made and attached)
//   and first_frame (the first frame showing the content complete).
// - The process start is the time the kernel records for the process (/proc/self/stat, in clock
//   ticks) made exact with the time the process spent on a CPU or in the run queue up to
//   "loaded" (/proc/self/schedstat): a process that did not sleep began that long before it. It
//   never falls outside the tick the kernel gives.
// - Calls come from the UI thread only. Each costs a clock read when the breakdown is asked for,
//   a test of one flag when not.
#pragma once

namespace qm::startup {

// The environment variable that asks for the breakdown.
inline constexpr const char* breakdownVariable = "QM_STARTUP_BREAKDOWN";

bool breakdownRequested();

// Records now under name (a string literal: it is kept, not copied); a name given again keeps
// its first time.
void mark(const char* name);

// Writes the breakdown line (every mark so far, in the order given) to standard error; later
// calls do nothing.
void printBreakdown();

}  // namespace qm::startup
