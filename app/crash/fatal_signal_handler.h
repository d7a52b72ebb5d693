// Reports a crash by signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) as an envelope file in the
// offline cache, for the next start to send.
//
// Contract
// - The handler runs on an alternate stack and does only async-signal-safe work: it copies the
//   prepared envelope, adds the signal, the time and the crashing thread's instruction
//   addresses (crash/fatal_signal_stack.h), writes the file under a temporary name with
//   openat(2)/write(2) in its own copy of the cache folder's descriptor and renames it there.
//   Then it restores the default action and raises the signal again, so the process dies by
//   that signal (with a core dump where enabled).
// - Everything else is prepared beforehand: prepareFatalReport() is called on the UI thread
//   each time the scope or the breadcrumbs change, and copies the bytes into one of two
//   preallocated buffers, so the handler always sees a complete report.
// - A second fault, on the same thread or another, never runs the report again.
#pragma once

#include <QByteArray>

namespace qm::crash {

// Installs the handler for the calling thread's alternate stack, writing into the folder of
// that descriptor (the handler keeps a copy of it); a second call does nothing.
void installFatalSignalHandler(int cacheFolder);

// Restores the actions (and alternate stack) that were there before and closes the handler's
// copy of the folder.
void uninstallFatalSignalHandler();

// The report the handler will write: prefix is the envelope up to the event payload's closing
// brace (left off), written into the cache folder as "<time>-<eventId>.envelope". False when it
// does not fit the preallocated buffer (the previous report stays) or the handler is not
// installed.
bool prepareFatalReport(const QByteArray& prefix, const QByteArray& eventId);

// How many bytes a prepared report may hold.
inline constexpr qsizetype fatalReportCapacity = 1024 * 1024;

}  // namespace qm::crash
