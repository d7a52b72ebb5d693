#include "crash/fatal_signal_stack.h"

#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>

namespace qm::crash {
namespace {

struct Registers {
    std::uintptr_t pc = 0;
    std::uintptr_t sp = 0;
    std::uintptr_t fp = 0;
};

// The registers of the interrupted code, for the processors this builds for.
#if defined(__x86_64__)
Registers registersOf(const mcontext_t& machine) {
    return Registers{static_cast<std::uintptr_t>(machine.gregs[REG_RIP]),
                     static_cast<std::uintptr_t>(machine.gregs[REG_RSP]),
                     static_cast<std::uintptr_t>(machine.gregs[REG_RBP])};
}
#elif defined(__aarch64__)
Registers registersOf(const mcontext_t& machine) {
    return Registers{static_cast<std::uintptr_t>(machine.pc),
                     static_cast<std::uintptr_t>(machine.sp),
                     static_cast<std::uintptr_t>(machine.regs[29])};
}
#else
Registers registersOf(const mcontext_t&) {
    return Registers{};
}
#endif

Registers interruptedRegisters(const void* signalContext) {
    return registersOf(static_cast<const ucontext_t*>(signalContext)->uc_mcontext);
}

struct Span {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;  // one past the end
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The readable mapping that holds address, from the lines "start-end perms ..." of
// /proc/self/maps, read piece by piece into a buffer on the signal stack.
bool readableMappingHolding(std::uintptr_t address, Span* found) {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    enum class Field { Start, End, Permissions, Rest };
    Field field = Field::Start;
    Span line;
    bool matched = false;
    char buffer[1024];
    while (!matched) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        for (ssize_t i = 0; i < count && !matched; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                field = Field::Start;
                line = Span{};
                continue;
            }
            switch (field) {
                case Field::Start:
                    if (c == '-') {
                        field = Field::End;
                    } else if (hexDigit(c) >= 0) {
                        line.low = line.low * 16 + static_cast<std::uintptr_t>(hexDigit(c));
                    }
                    break;
                case Field::End:
                    if (c == ' ') {
                        field = Field::Permissions;
                    } else if (hexDigit(c) >= 0) {
                        line.high = line.high * 16 + static_cast<std::uintptr_t>(hexDigit(c));
                    }
                    break;
                case Field::Permissions:
                    matched = c == 'r' && address >= line.low && address < line.high;
                    field = Field::Rest;
                    break;
                case Field::Rest:
                    break;
            }
        }
    }
    ::close(fd);
    if (matched) {
        *found = line;
    }
    return matched;
}

// Plain loads from the interrupted stack, which the sanitizers know nothing about.
__attribute__((no_sanitize("address", "undefined"))) std::uintptr_t loadWord(
    std::uintptr_t address) {
    return *reinterpret_cast<const volatile std::uintptr_t*>(address);
}

}  // namespace

int interruptedFrames(const void* signalContext, std::uintptr_t* frames, int capacity) {
    const Registers registers = interruptedRegisters(signalContext);
    int count = 0;
    if (registers.pc != 0 && count < capacity) {
        frames[count++] = registers.pc;
    }
    Span stack;
    if (!readableMappingHolding(registers.sp, &stack)) {
        return count;
    }
    // A frame record is two words: the caller's frame pointer, then the return address.
    constexpr std::uintptr_t word = sizeof(std::uintptr_t);
    std::uintptr_t low = registers.sp;
    std::uintptr_t record = registers.fp;
    while (count < capacity) {
        if (record % word != 0 || record < low || record > stack.high - 2 * word) {
            break;
        }
        const std::uintptr_t caller = loadWord(record);
        const std::uintptr_t returnAddress = loadWord(record + word);
        if (returnAddress == 0) {
            break;
        }
        frames[count++] = returnAddress;
        if (caller <= record) {
            break;
        }
        low = record + 2 * word;
        record = caller;
    }
    return count;
}

}  // namespace qm::crash
