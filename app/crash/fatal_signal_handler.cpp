/*
 * Writes a crash report into the cache folder when one of five signals strikes the process. The
 * costly work is done beforehand: installFatalSignalHandler sets up buffers, alternate stack and
 * folder descriptor, and prepareFatalReport, which refuses to run before it, copies a nearly
 * finished envelope into whichever of two buffers is not active. The handler writes out the active
 * buffer, adds time, signal and frames, renames the file into place and lets the signal end the
 * process. Both sides meet in the atomics below, so the handler needs no lock.
 */
#include "crash/fatal_signal_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "crash/fatal_signal_stack.h"

namespace qm::crash {
namespace {

struct FatalSignal {
    int number;
    const char* name;
    const char* description;
};

// Names and descriptions go into the JSON unescaped, so they must hold no quotes, backslashes or
// control characters.
constexpr std::array<FatalSignal, 5> fatalSignals{{
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGFPE, "SIGFPE", "Floating-point exception"},
    {SIGABRT, "SIGABRT", "Aborted"},
}};

// The frame array, 1 KiB with 8-byte addresses, and the writer's 4 KiB buffer both live on the
// stack the handler runs on, so raising either limit uses up more of alternateStackSize.
constexpr int maxFrames = 128;
constexpr size_t alternateStackSize = 64 * 1024;

// The buffers and the alternate stack are never freed: a crash while static objects are being
// destroyed at exit must still find them.
struct PreparedReport {
    char* bytes = nullptr;
    size_t size = 0;
    // Ends with a NUL, so an id has at most 63 characters.
    char eventId[64] = {};
};

std::array<PreparedReport, 2> prepared;
// Index into prepared of the report to write, or -1 for none. Storing it with release order makes
// the filled buffer visible to a handler that loads it with acquire order.
std::atomic<int> activeReport{-1};
// The handler's own copy of the cache folder's descriptor.
std::atomic<int> reportFolder{-1};
// Set by the first thread that crashes and cleared only by uninstallFatalSignalHandler.
std::atomic<bool> reporting{false};
bool installed = false;
std::array<struct sigaction, fatalSignals.size()> previousActions;
stack_t previousStack{};
char* alternateStack = nullptr;

// Collects output in a small buffer on the signal stack and writes it out with write(2).
class SignalSafeWriter {
public:
    explicit SignalSafeWriter(int fd) : _fd(fd) {}

    // Cuts the data at the buffer's edge and flushes whenever it is full. The rest stays in the
    // buffer until the caller runs flush(), as no destructor does it.
    void bytes(const char* data, size_t size) {
        while (size > 0) {
            if (_used == sizeof _buffer) {
                flush();
            }
            const size_t take = size < sizeof _buffer - _used ? size : sizeof _buffer - _used;
            std::memcpy(_buffer + _used, data, take);
            _used += take;
            data += take;
            size -= take;
        }
    }
    void text(const char* text) { bytes(text, std::strlen(text)); }
    // Digits are found lowest first and written backwards. minDigits pads with zeros, so 7 with
    // minDigits 3 gives 007. A 64-bit value has at most 20 decimal digits, so 24 places are enough
    // for the bases 10 and 16 used here.
    void number(uint64_t value, unsigned base, int minDigits = 1) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 || count < minDigits);
        while (count > 0) {
            bytes(&digits[--count], 1);
        }
    }
    void hexAddress(uintptr_t address) {
        text("\"0x");
        number(address, 16);
        text("\"");
    }
    // True when every byte reached the file.
    bool flush() {
        size_t done = 0;
        while (done < _used && _ok) {
            const ssize_t written = ::write(_fd, _buffer + done, _used - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // Writing zero bytes counts as failure, which keeps the loop from spinning. _ok then
            // stays false and later output is dropped.
            _ok = written > 0;
            done += written > 0 ? static_cast<size_t>(written) : 0;
        }
        _used = 0;
        return _ok;
    }

private:
    int _fd;
    char _buffer[4096];
    size_t _used = 0;
    bool _ok = true;
};

// "[.]<16 hex digits of ns>-<event id>.envelope[.tmp]" into out.
bool fileName(char* out, size_t capacity, const PreparedReport& report, uint64_t nanoseconds,
              bool temporary) {
    const char* suffix = temporary ? ".envelope.tmp" : ".envelope";
    // Counts dot, digits, dash, id, suffix and NUL: a 32-character id with the temporary suffix
    // needs 1 + 16 + 1 + 32 + 13 + 1 = 64 bytes.
    if (1 + 16 + 1 + std::strlen(report.eventId) + std::strlen(suffix) + 1 > capacity) {
        return false;
    }
    size_t length = 0;
    if (temporary) {
        out[length++] = '.';
    }
    // Highest digit first and at a fixed width, so sorting the final names also sorts the reports
    // by time.
    for (int shift = 60; shift >= 0; shift -= 4) {
        out[length++] = "0123456789abcdef"[(nanoseconds >> shift) & 0xf];
    }
    out[length++] = '-';
    const size_t idLength = std::strlen(report.eventId);
    std::memcpy(out + length, report.eventId, idLength);
    length += idLength;
    std::memcpy(out + length, suffix, std::strlen(suffix) + 1);
    return true;
}

const FatalSignal* describe(int number) {
    for (const FatalSignal& signal : fatalSignals) {
        if (signal.number == number) {
            return &signal;
        }
    }
    return nullptr;
}

void writeEventEnd(SignalSafeWriter& out, const FatalSignal& signal, const siginfo_t* info,
                   void* context) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Starts with a comma because the prepared text stops just before the event's closing brace.
    out.text(",\"timestamp\":");
    out.number(static_cast<uint64_t>(now.tv_sec), 10);
    out.text(".");
    // 7,000,000 ns are 7 ms and must read .007, hence the padding to three digits.
    out.number(static_cast<uint64_t>(now.tv_nsec) / 1'000'000, 10, 3);
    out.text(",\"exception\":{\"values\":[{\"type\":\"");
    out.text(signal.name);
    out.text("\",\"value\":\"");
    out.text(signal.description);
    // A fault the kernel raised names the address it happened at; a sent signal has none.
    if (info != nullptr && info->si_code > 0 && signal.number != SIGABRT) {
        out.text(" at 0x");
        out.number(reinterpret_cast<uintptr_t>(info->si_addr), 16);
    }
    out.text("\",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false,");
    out.text("\"meta\":{\"signal\":{\"number\":");
    out.number(static_cast<uint64_t>(signal.number), 10);
    out.text(",\"name\":\"");
    out.text(signal.name);
    out.text("\"}}},\"stacktrace\":{\"frames\":[");
    uintptr_t frames[maxFrames];
    const int count = interruptedFrames(context, frames, maxFrames);
    // Sentry lists frames oldest first: the crashing frame comes last.
    for (int i = count - 1; i >= 0; --i) {
        out.text("{\"instruction_addr\":");
        out.hexAddress(frames[i]);
        out.text(i > 0 ? "}," : "}");
    }
    out.text("]}}]}}\n");
}

void writeReport(int number, const siginfo_t* info, void* context) {
    const int active = activeReport.load(std::memory_order_acquire);
    const int folder = reportFolder.load(std::memory_order_acquire);
    const FatalSignal* signal = describe(number);
    if (active < 0 || folder < 0 || signal == nullptr) {
        return;
    }
    const PreparedReport& report = prepared[static_cast<size_t>(active)];
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t nanoseconds =
        static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(now.tv_nsec);
    char temporary[128];
    char final[128];
    if (!fileName(temporary, sizeof temporary, report, nanoseconds, true) ||
        !fileName(final, sizeof final, report, nanoseconds, false)) {
        return;
    }
    const int fd = ::openat(
        folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    SignalSafeWriter out(fd);
    out.bytes(report.bytes, report.size);
    writeEventEnd(out, *signal, info, context);
    const bool written = out.flush();
    // close is evaluated first, so the descriptor is released even after a failed write. The final
    // name appears only when writing and closing both succeeded; otherwise the temporary file is
    // removed.
    if (::close(fd) != 0 || !written || ::renameat(folder, temporary, folder, final) != 0) {
        ::unlinkat(folder, temporary, 0);
    }
}

// Restores the default actions and raises the signal again; it is blocked while the handler
// runs, so it arrives once the handler has returned and ends the process.
void dieBy(int number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    // All the signals are reset, not just this one, so another thread that faults from now on ends
    // the process instead of entering the handler.
    for (const FatalSignal& signal : fatalSignals) {
        ::sigaction(signal.number, &fallback, nullptr);
    }
    ::raise(number);
}

void onFatalSignal(int number, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // exchange lets exactly one thread write. Any other waits 300 times 10 ms, about three
    // seconds, and then ends the process itself.
    if (reporting.exchange(true)) {
        // Another thread is writing the report: give it time to finish and end the process.
        for (int i = 0; i < 300; ++i) {
            const timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
    } else {
        writeReport(number, info, context);
    }
    dieBy(number);
    errno = savedErrno;
}

}  // namespace

void installFatalSignalHandler(int cacheFolder) {
    if (installed) {
        return;
    }
    prepareInterruptedFrames();
    for (PreparedReport& report : prepared) {
        // Buffers and stack outlive uninstalling, so a later installation uses them again.
        if (!report.bytes) {
            report.bytes = new char[fatalReportCapacity];
        }
    }
    // The duplicate stays valid when the caller closes its own descriptor. If duplicating fails,
    // -1 is stored and writeReport returns without writing.
    reportFolder.store(::fcntl(cacheFolder, F_DUPFD_CLOEXEC, 0), std::memory_order_release);

    if (!alternateStack) {
        alternateStack = new char[alternateStackSize];
    }
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = alternateStackSize;
    ::sigaltstack(&stack, &previousStack);

    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // A second fault while the handler runs is not handled again: the kernel ends the process.
    for (const FatalSignal& signal : fatalSignals) {
        sigaddset(&action.sa_mask, signal.number);
    }
    for (size_t i = 0; i < fatalSignals.size(); ++i) {
        ::sigaction(fatalSignals[i].number, &action, &previousActions[i]);
    }
    installed = true;
}

void uninstallFatalSignalHandler() {
    if (!installed) {
        return;
    }
    // The earlier actions come back first, so a signal that arrives after this loop no longer
    // reaches the handler while its folder is being closed.
    for (size_t i = 0; i < fatalSignals.size(); ++i) {
        ::sigaction(fatalSignals[i].number, &previousActions[i], nullptr);
    }
    ::sigaltstack(&previousStack, nullptr);
    activeReport.store(-1);
    const int folder = reportFolder.exchange(-1);
    if (folder >= 0) {
        ::close(folder);
    }
    reporting.store(false);
    installed = false;
}

bool prepareFatalReport(const QByteArray& prefix, const QByteArray& eventId) {
    // Refuses once a handler has begun its report, because two updates in a row would reach the
    // very buffer it reads.
    if (!installed || reporting.load() || prefix.size() > fatalReportCapacity ||
        static_cast<size_t>(eventId.size()) >= sizeof(PreparedReport::eventId)) {
        return false;
    }
    // The buffer the handler does not read now.
    const int next = activeReport.load(std::memory_order_acquire) == 0 ? 1 : 0;
    PreparedReport& report = prepared[static_cast<size_t>(next)];
    std::memcpy(report.bytes, prefix.constData(), static_cast<size_t>(prefix.size()));
    report.size = static_cast<size_t>(prefix.size());
    std::memcpy(report.eventId, eventId.constData(), static_cast<size_t>(eventId.size()));
    report.eventId[eventId.size()] = '\0';
    // Images loaded since (plugins, say) get their unwind tables recorded with the report.
    prepareInterruptedFrames();
    // Switched last: a crash during the copying above still finds the previous report, if there
    // was one, whole.
    activeReport.store(next, std::memory_order_release);
    return true;
}

}  // namespace qm::crash
