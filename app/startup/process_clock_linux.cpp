#include "process_clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/unique_fd.h"

namespace qm::startup {
namespace {

std::int64_t clockNs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The start time /proc/self/stat gives (field 22, clock ticks since boot); -1 when it cannot be
// read.
long long kernelStartTicks() {
    const UniqueFd fd(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return -1;
    }
    std::array<char, 1024> buffer{};
    ssize_t size = -1;
    do {
        size = ::read(fd.get(), buffer.data(), buffer.size() - 1);
    } while (size < 0 && errno == EINTR);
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
            return static_cast<long long>(std::strtoull(text.c_str() + at, nullptr, 10));
        }
        at = text.find(' ', at);
    }
    return -1;
}

}  // namespace

std::int64_t bootClockNs() {
    return clockNs(CLOCK_BOOTTIME);
}

std::int64_t processCpuNs() {
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
}

// The first two fields of /proc/self/schedstat: the one thread's time on a CPU and in the run
// queue.
std::int64_t timeRunnableNs() {
    if (const UniqueFd fd(::open("/proc/self/schedstat", O_RDONLY | O_CLOEXEC)); fd.valid()) {
        std::array<char, 128> buffer{};
        const ssize_t size = ::read(fd.get(), buffer.data(), buffer.size() - 1);
        char* end = nullptr;
        const unsigned long long running = std::strtoull(buffer.data(), &end, 10);
        const unsigned long long waiting = end != nullptr ? std::strtoull(end, nullptr, 10) : 0;
        if (size > 0 && end != buffer.data() && running > 0) {
            return static_cast<std::int64_t>(running + waiting);
        }
    }
    return processCpuNs();
}

std::optional<KernelStart> kernelStart() {
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const long long ticks = kernelStartTicks();
    if (ticks < 0 || ticksPerSecond <= 0) {
        return std::nullopt;
    }
    const auto perSecond = static_cast<unsigned long long>(ticksPerSecond);
    return KernelStart{static_cast<std::int64_t>(static_cast<unsigned long long>(ticks) *
                                                 1'000'000'000ULL / perSecond),
                       static_cast<std::int64_t>(1'000'000'000ULL / perSecond)};
}

}  // namespace qm::startup
