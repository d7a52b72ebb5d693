#include "crash/fatal_signal_stack.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <libunwind.h>
#include <link.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>

#include "base/unique_fd.h"
#include "crash/unwind_table_records.h"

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
    const UniqueFd maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    if (!maps.valid()) {
        return false;
    }
    enum class Field { Start, End, Permissions, Rest };
    Field field = Field::Start;
    Span line;
    bool matched = false;
    char buffer[1024];
    while (!matched) {
        const ssize_t count = ::read(maps.get(), buffer, sizeof buffer);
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

// The interrupted PC, then the return addresses along the chain of frame records.
int framePointerFrames(const Registers& registers, std::uintptr_t* frames, int capacity) {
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

// libunwind is loaded with dlopen(RTLD_LOCAL) instead of being linked. Its libraries also
// export the _Unwind_* functions of the C++ exception ABI; linked in, they could come before
// libgcc_s in the global lookup order and take over the unwinding of every exception. Loaded
// locally, none of their symbols joins the global scope: exceptions keep unwinding through
// libgcc_s, and this file reaches libunwind only through the pointers below. The generic
// library (the _U functions) is the one loaded, not the local-only one (_UL): only the generic
// library looks up unwind information through the address space's accessors, which lets the
// lookup below replace the one that would call dl_iterate_phdr inside the handler.
#define QM_SYMBOL_TEXT(name) #name
#define QM_SYMBOL_NAME(name) QM_SYMBOL_TEXT(name)

// Not declared by libunwind.h, but exported by its libraries: the binary search of an
// .eh_frame_hdr table that libunwind's own lookup ends in.
using SearchUnwindTable = int (*)(unw_addr_space_t, unw_word_t, unw_dyn_info_t*, unw_proc_info_t*,
                                  int, void*);

// The handler passes the kernel's ucontext_t as libunwind's context, which is what libunwind
// takes for a signal frame where its context type is the ucontext_t (x86-64). Elsewhere the
// frame-pointer walk does all the work.
constexpr bool contextIsUcontext = std::is_same_v<unw_context_t, ucontext_t>;

struct Unwinder {
    int (*initLocal2)(unw_cursor_t*, unw_context_t*, int) = nullptr;
    int (*step)(unw_cursor_t*) = nullptr;
    int (*getRegister)(unw_cursor_t*, unw_regnum_t, unw_word_t*) = nullptr;
    SearchUnwindTable searchTable = nullptr;
};

// Written once by prepareInterruptedFrames() before ready is set; read-only afterwards.
Unwinder unwinder;
std::atomic<bool> unwinderReady{false};
bool unwinderTried = false;
std::uintptr_t pageSize = 4096;

// The tables the handler looks up, rewritten by prepareInterruptedFrames() on the thread that
// prepares the report while a handler on another thread may be reading them.
UnwindTableRecords recordedTables;
// The loader's counters of loaded and unloaded images when the tables were last recorded;
// nothing when the loader does not count them. The writer's own.
struct LoaderCounters {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
};
std::optional<LoaderCounters> recordedCounters;

constexpr std::uint8_t encodingOmitted = 0xff;
constexpr std::uint8_t encodingUdata4 = 0x03;
constexpr std::uint8_t encodingDatarelSdata4 = 0x3b;

// The size of a value in the given DWARF pointer encoding, 0 for one this does not read.
std::size_t encodedSize(std::uint8_t encoding) {
    switch (encoding & 0x0f) {
        case 0x00:
            return sizeof(void*);
        case 0x02:
        case 0x0a:
            return 2;
        case 0x03:
        case 0x0b:
            return 4;
        case 0x04:
        case 0x0c:
            return 8;
        default:
            return 0;
    }
}

// The binary-search table of an .eh_frame_hdr: version 1, then the encodings of the pointer to
// .eh_frame, of the entry count and of the entries. Only tables of 4-byte entries relative to
// the header can be searched (what the linkers write); other images are left out.
bool searchTableOf(std::uintptr_t header, UnwindTable* table) {
    std::uint8_t head[4];
    std::memcpy(head, reinterpret_cast<const void*>(header), sizeof head);
    const std::uint8_t frameEncoding = head[1];
    const std::uint8_t countEncoding = head[2];
    const std::uint8_t entryEncoding = head[3];
    const std::size_t frameSize = encodedSize(frameEncoding);
    if (head[0] != 1 || frameEncoding == encodingOmitted || frameSize == 0 ||
        countEncoding != encodingUdata4 || entryEncoding != encodingDatarelSdata4) {
        return false;
    }
    std::uint32_t entryCount = 0;
    std::memcpy(&entryCount, reinterpret_cast<const void*>(header + sizeof head + frameSize),
                sizeof entryCount);
    table->header = header;
    table->entries = header + sizeof head + frameSize + sizeof entryCount;
    // Each entry is two 4-byte values.
    table->words = entryCount * 2 * sizeof(std::int32_t) / sizeof(unw_word_t);
    return entryCount > 0;
}

// One pass over the loaded images: whether it began a rewrite, and the loader's counters.
struct Recording {
    bool begun = false;
    std::optional<LoaderCounters> counters;
};

int recordImage(dl_phdr_info* info, size_t size, void* data) {
    auto* recording = static_cast<Recording*>(data);
    if (!recording->begun) {
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
            recording->counters = LoaderCounters{info->dlpi_adds, info->dlpi_subs};
            if (recordedCounters && recordedCounters->adds == info->dlpi_adds &&
                recordedCounters->subs == info->dlpi_subs) {
                return 1;  // nothing changed since
            }
        }
        recordedTables.beginRewrite();
        recording->begun = true;
    }
    UnwindTable table;
    bool searchable = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_GNU_EH_FRAME) {
            searchable = searchTableOf(info->dlpi_addr + segment.p_vaddr, &table);
        }
    }
    if (!searchable) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            table.textLow = info->dlpi_addr + segment.p_vaddr;
            table.textHigh = table.textLow + segment.p_memsz;
            if (!recordedTables.add(table)) {
                return 1;  // full: the images after these keep only the frame-pointer walk
            }
        }
    }
    return 0;
}

// Records the tables of the images loaded now, unless they are the ones recorded last.
void recordUnwindTables() {
    Recording recording;
    dl_iterate_phdr(&recordImage, &recording);
    if (recording.begun) {
        recordedTables.publish();
        recordedCounters = recording.counters;
    }
}

// Whether the page that holds address is still mapped: an image unloaded since the record was
// made must not be read. mincore(2) fails with ENOMEM on an unmapped page.
bool mapped(std::uintptr_t address) {
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>(address & ~(pageSize - 1)), pageSize, &resident) == 0;
}

// The address space's find_proc_info accessor, called by unw_step for each frame: the unwind
// information for ip, found in the recorded tables instead of through dl_iterate_phdr.
int findProcInfo(unw_addr_space_t space, unw_word_t ip, unw_proc_info_t* info, int needUnwindInfo,
                 void* argument) {
    UnwindTable table;
    if (!recordedTables.find(static_cast<std::uintptr_t>(ip), &table) || !mapped(table.header) ||
        !mapped(table.entries + table.words * sizeof(unw_word_t) - 1)) {
        return -UNW_ENOINFO;
    }
    unw_dyn_info_t dynamic{};
    dynamic.format = UNW_INFO_FORMAT_REMOTE_TABLE;
    dynamic.start_ip = table.textLow;
    dynamic.end_ip = table.textHigh;
    dynamic.u.rti.segbase = table.header;
    dynamic.u.rti.table_data = table.entries;
    dynamic.u.rti.table_len = table.words;
    return unwinder.searchTable(space, ip, &dynamic, info, needUnwindInfo, argument);
}

template <typename Function>
bool resolve(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(::dlsym(library, name));
    return *function != nullptr;
}

// Unwinds the calling thread once, so that libunwind's one-time set-up (its memory pools, the
// probe it checks addresses with) happens here and not in the handler.
void unwindOnce() {
    if constexpr (contextIsUcontext) {
        ucontext_t context{};
        if (::getcontext(&context) != 0) {
            return;
        }
        unw_cursor_t cursor;
        if (unwinder.initLocal2(&cursor, &context, 0) < 0) {
            return;
        }
        for (int i = 0; i < 8 && unwinder.step(&cursor) > 0; ++i) {
        }
    }
}

void loadUnwinder() {
    if constexpr (!contextIsUcontext) {
        return;
    }
    void* library = ::dlopen(QM_LIBUNWIND_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return;
    }
    unw_accessors_t* (*getAccessors)(unw_addr_space_t) = nullptr;
    int (*setCachingPolicy)(unw_addr_space_t, unw_caching_policy_t) = nullptr;
    unw_addr_space_t* localSpace = nullptr;
    if (!resolve(library, QM_SYMBOL_NAME(unw_init_local2), &unwinder.initLocal2) ||
        !resolve(library, QM_SYMBOL_NAME(unw_step), &unwinder.step) ||
        !resolve(library, QM_SYMBOL_NAME(unw_get_reg), &unwinder.getRegister) ||
        !resolve(library, QM_SYMBOL_NAME(UNW_OBJ(dwarf_search_unwind_table)),
                 &unwinder.searchTable) ||
        !resolve(library, QM_SYMBOL_NAME(unw_get_accessors), &getAccessors) ||
        !resolve(library, QM_SYMBOL_NAME(unw_set_caching_policy), &setCachingPolicy) ||
        !resolve(library, QM_SYMBOL_NAME(unw_local_addr_space), &localSpace)) {
        return;
    }
    unw_accessors_t* accessors = getAccessors(*localSpace);
    if (accessors == nullptr) {
        return;
    }
    accessors->find_proc_info = &findProcInfo;
    // No cache: the global one takes a lock, which the crashing thread may hold if it faulted
    // inside libunwind, and the per-thread one lives in thread-local storage, whose first use
    // in a thread may allocate. The handler unwinds once, so a cache would gain nothing.
    if (setCachingPolicy(*localSpace, UNW_CACHE_NONE) != 0) {
        return;
    }
    unwindOnce();
    unwinderReady.store(true, std::memory_order_release);
}

// The frames libunwind finds from the signal's context; 0 when it is not loaded.
int unwoundFrames(const void* signalContext, std::uintptr_t* frames, int capacity) {
    if constexpr (contextIsUcontext) {
        if (!unwinderReady.load(std::memory_order_acquire)) {
            return 0;
        }
        // libunwind only reads the context of a local unwind; it takes no const pointer.
        auto* context = const_cast<ucontext_t*>(static_cast<const ucontext_t*>(signalContext));
        unw_cursor_t cursor;
        if (unwinder.initLocal2(&cursor, context, UNW_INIT_SIGNAL_FRAME) < 0) {
            return 0;
        }
        int count = 0;
        do {
            unw_word_t ip = 0;
            if (unwinder.getRegister(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0) {
                break;
            }
            frames[count++] = static_cast<std::uintptr_t>(ip);
        } while (count < capacity && unwinder.step(&cursor) > 0);
        return count;
    }
    return 0;
}

}  // namespace

void prepareInterruptedFrames() {
    if (!unwinderTried) {
        unwinderTried = true;
        pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        recordUnwindTables();  // before libunwind's first unwind, which looks them up
        loadUnwinder();
        return;
    }
    recordUnwindTables();
}

int interruptedFrames(const void* signalContext, std::uintptr_t* frames, int capacity) {
    if (capacity <= 0) {
        return 0;
    }
    const int unwound = unwoundFrames(signalContext, frames, capacity);
    if (unwound > 1) {
        return unwound;
    }
    // libunwind is missing, or it found no caller: the frame records may still lead further.
    return framePointerFrames(interruptedRegisters(signalContext), frames, capacity);
}

}  // namespace qm::crash
