#include "startup_timeline.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qm::startup {
namespace {

struct Mark {
    const char* name;
    std::int64_t ns;  // CLOCK_BOOTTIME, the clock /proc/self/stat counts the start in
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

std::int64_t clockNs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void record(const char* name) {
    for (int i = 0; i < timeline.count; ++i) {
        if (std::strcmp(timeline.marks[static_cast<std::size_t>(i)].name, name) == 0) {
            return;
        }
    }
    if (timeline.count < static_cast<int>(timeline.marks.size())) {
        timeline.marks[static_cast<std::size_t>(timeline.count++)] = {name,
                                                                      clockNs(CLOCK_BOOTTIME)};
    }
}

// How long the process has been running or waiting to run, in ns: the first two fields of
// /proc/self/schedstat (its one thread's time on a CPU and in the run queue), or else its CPU
// time. Only sleeping is left out, which a start-up from the page cache hardly does.
std::int64_t timeRunnableNs() {
    const int fd = ::open("/proc/self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::array<char, 128> buffer{};
        const ssize_t size = ::read(fd, buffer.data(), buffer.size() - 1);
        ::close(fd);
        char* end = nullptr;
        const unsigned long long running = std::strtoull(buffer.data(), &end, 10);
        const unsigned long long waiting = end != nullptr ? std::strtoull(end, nullptr, 10) : 0;
        if (size > 0 && end != buffer.data() && running > 0) {
            return static_cast<std::int64_t>(running + waiting);
        }
    }
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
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

// The start time /proc/self/stat gives (field 22, clock ticks since boot), in ns; -1 when it
// cannot be read.
std::int64_t kernelStartNs() {
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::array<char, 1024> buffer{};
    ssize_t size = -1;
    do {
        size = ::read(fd, buffer.data(), buffer.size() - 1);
    } while (size < 0 && errno == EINTR);
    ::close(fd);
    if (size <= 0) {
        return -1;
    }
    // The command name, in parentheses, may hold spaces and parentheses: fields are counted from
    // the last ')', which is followed by field 3.
    const std::string text(buffer.data(), static_cast<std::size_t>(size));
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos) {
        return -1;
    }
    std::size_t at = nameEnd + 1;
    for (int field = 3; field <= 22; ++field) {
        at = text.find_first_not_of(' ', at);
        if (at == std::string::npos) {
            return -1;
        }
        if (field == 22) {
            const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
            const unsigned long long ticks = std::strtoull(text.c_str() + at, nullptr, 10);
            return ticksPerSecond > 0
                       ? static_cast<std::int64_t>(ticks * 1'000'000'000ULL /
                                                   static_cast<unsigned long long>(ticksPerSecond))
                       : -1;
        }
        at = text.find(' ', at);
    }
    return -1;
}

std::int64_t processStartNs() {
    const std::int64_t fromRunnable = timeline.marks[0].ns - timeline.loadedRunnableNs;
    const std::int64_t tickStart = kernelStartNs();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (tickStart < 0 || ticksPerSecond <= 0) {
        return fromRunnable;
    }
    // The kernel truncates the start to its tick: the process began within the tick it names.
    return std::clamp(fromRunnable, tickStart, tickStart + 1'000'000'000 / ticksPerSecond);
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
    const std::int64_t cpu = clockNs(CLOCK_PROCESS_CPUTIME_ID);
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
