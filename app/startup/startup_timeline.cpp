#include "startup_timeline.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process_clock.h"

namespace qm::startup {
namespace {

struct Mark {
    const char* name;
    std::int64_t ns;  // bootClockNs(), the clock the kernel counts the process start in
};

// Plain data, zero before any initialiser runs, so the library's constructor below may fill it
// whatever order the static initialisers run in.
struct Timeline {
    bool requested;
    bool printed;
    std::int64_t loadedRunnableNs;  // timeRunnableNs() at "loaded"
    int count;
    std::array<Mark, 16> marks;
};
constinit Timeline timeline{};

void record(const char* name) {
    for (int i = 0; i < timeline.count; ++i) {
        if (std::strcmp(timeline.marks[static_cast<std::size_t>(i)].name, name) == 0) {
            return;
        }
    }
    if (timeline.count < static_cast<int>(timeline.marks.size())) {
        timeline.marks[static_cast<std::size_t>(timeline.count++)] = {name, bootClockNs()};
    }
}

// Runs with the library's static initialisers: the earliest moment of ours in the process.
__attribute__((constructor)) void markLoaded() {
    const char* value = std::getenv(breakdownVariable);
    timeline.requested = value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    if (timeline.requested) {
        timeline.loadedRunnableNs = timeRunnableNs();
        record("loaded");
    }
}

// The start made exact with the time the process spent on a CPU or in the run queue up to
// "loaded": a process that did not sleep began that long before it. It never falls outside the
// tick the kernel gives.
std::int64_t processStartNs() {
    const std::int64_t fromRunnable = timeline.marks[0].ns - timeline.loadedRunnableNs;
    const std::optional<KernelStart> kernel = kernelStart();
    if (!kernel) {
        return fromRunnable;
    }
    return std::clamp(fromRunnable, kernel->ns, kernel->ns + kernel->tickNs);
}

}  // namespace

bool breakdownRequested() {
    return timeline.requested;
}

void mark(const char* name) {
    if (timeline.requested) {
        record(name);
    }
}

void printBreakdown() {
    if (!timeline.requested || timeline.printed) {
        return;
    }
    timeline.printed = true;
    const std::int64_t cpu = processCpuNs();
    const std::int64_t start = processStartNs();
    std::string line = "startup breakdown (ms since process start):";
    std::array<char, 64> field{};
    for (int i = 0; i < timeline.count; ++i) {
        const Mark& moment = timeline.marks[static_cast<std::size_t>(i)];
        std::snprintf(field.data(), field.size(), " %s=%.1f", moment.name,
                      static_cast<double>(moment.ns - start) / 1e6);
        line += field.data();
    }
    std::snprintf(field.data(), field.size(), " cpu=%.1f\n", static_cast<double>(cpu) / 1e6);
    line += field.data();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace qm::startup
