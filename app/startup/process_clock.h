// The clocks of the running process as the OS keeps them, for the start-up breakdown. Each read
// is a system call or two and allocates nothing, so they may run in a library's constructor.
#pragma once

#include <cstdint>
#include <optional>

namespace qm::startup {

// Now, in ns, on the clock the kernel counts the process start in (time since boot, sleep
// included).
std::int64_t bootClockNs();

// The CPU time the process has used, in ns.
std::int64_t processCpuNs();

// How long the process has been running or waiting to run, in ns: its time on a CPU and in the
// run queue, or else its CPU time. Only sleeping is left out, which a start-up from the page
// cache hardly does.
std::int64_t timeRunnableNs();

// The process start as the kernel records it: truncated to a clock tick, so the process began
// within [ns, ns + tickNs).
struct KernelStart {
    std::int64_t ns;
    std::int64_t tickNs;
};
// Empty when it cannot be read.
std::optional<KernelStart> kernelStart();

}  // namespace qm::startup
