// Where the loaded images' unwind tables lie, kept for the fatal-signal handler
// (crash/fatal_signal_stack.h) in two records: the one the handler is pointed at, and the one the
// next recording rewrites.
//
// Contract
// - One writer at a time (the thread that prepares the crash report) rewrites the record the
//   readers are not pointed at: beginRewrite(), add() for each table, publish(), which points the
//   readers at it.
// - A reader may still be reading a record when the writer starts rewriting it: a handler on
//   another thread that chose it before the last publish(). Each record carries a generation
//   count, odd while the record is being written. find() copies what it needs and keeps the copy
//   only when the count was even and unchanged across the copy; otherwise it starts again on the
//   record the readers are pointed at by then. It gives up after readAttempts tries (a handler
//   must never spin), reporting nothing, as for an address no table holds.
// - find() is async-signal-safe: lock-free atomic loads and no lock, no allocation, no call out.
//   Every field is an atomic word, so a read that races a rewrite is no data race either.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qm::crash {

// Where one executable segment's unwind table lies: the .eh_frame_hdr (which data-relative
// entries count from) and its sorted table of (start, FDE) pairs.
struct UnwindTable {
    std::uintptr_t textLow = 0;
    std::uintptr_t textHigh = 0;  // one past the end
    std::uintptr_t header = 0;
    std::uintptr_t entries = 0;
    std::uintptr_t words = 0;  // the table's length in words, as libunwind counts it
};

class UnwindTableRecords {
public:
    static constexpr int capacity = 1024;
    static constexpr int readAttempts = 4;

    // The two points of a read at which a rewrite of the chosen record breaks it; find() calls
    // its hook there, so that a test can rewrite records in the middle of a read.
    enum class ReadStep { RecordChosen, GenerationRead };
    using ReadHook = void (*)(ReadStep step, void* context);

    // Writer: starts rewriting the record the readers are not pointed at, empty.
    void beginRewrite();
    // Writer: adds a table to the record being rewritten; false when it is full.
    bool add(const UnwindTable& table);
    // Writer: ends the rewrite and points the readers at that record.
    void publish();

    // Any thread, async-signal-safe: copies into found the table whose text holds ip, from a
    // record that stayed complete while it was copied. False when no complete record has one.
    bool find(std::uintptr_t ip, UnwindTable* found, ReadHook hook = nullptr,
              void* context = nullptr) const;

private:
    struct Table {
        std::atomic<std::uintptr_t> textLow{0};
        std::atomic<std::uintptr_t> textHigh{0};
        std::atomic<std::uintptr_t> header{0};
        std::atomic<std::uintptr_t> entries{0};
        std::atomic<std::uintptr_t> words{0};
    };
    struct Record {
        std::atomic<unsigned> generation{0};  // odd while the record is being written
        std::atomic<int> count{0};
        std::array<Table, capacity> tables;
    };

    static bool copyMatching(const Record& record, std::uintptr_t ip, UnwindTable* found);

    std::array<Record, 2> _records;
    std::atomic<int> _active{-1};  // the record readers are pointed at; none yet
    int _writing = 0;              // the writer's own: the record being rewritten
};

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<unsigned>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the signal handler reads the records with lock-free atomics only");

}  // namespace qm::crash
