#include "crash/unwind_table_records.h"

namespace qm::crash {

// A sequence lock: the writer makes the generation odd before it touches the record and even
// again after, with release ordering on both sides of the record's stores (a fence after the
// first store, a release store last). A reader loads the generation with acquire, the record
// with relaxed loads, then an acquire fence and the generation again: when any load saw a store
// of a rewrite, the fence makes that rewrite's first generation store visible to the second
// load, so the copy is dropped.

void UnwindTableRecords::beginRewrite() {
    _writing = _active.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    Record& record = _records[static_cast<size_t>(_writing)];
    record.generation.store(record.generation.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    record.count.store(0, std::memory_order_relaxed);
}

bool UnwindTableRecords::add(const UnwindTable& table) {
    Record& record = _records[static_cast<size_t>(_writing)];
    const int count = record.count.load(std::memory_order_relaxed);
    if (count >= capacity) {
        return false;
    }
    Table& slot = record.tables[static_cast<size_t>(count)];
    slot.textLow.store(table.textLow, std::memory_order_relaxed);
    slot.textHigh.store(table.textHigh, std::memory_order_relaxed);
    slot.header.store(table.header, std::memory_order_relaxed);
    slot.entries.store(table.entries, std::memory_order_relaxed);
    slot.words.store(table.words, std::memory_order_relaxed);
    record.count.store(count + 1, std::memory_order_relaxed);
    return true;
}

void UnwindTableRecords::publish() {
    Record& record = _records[static_cast<size_t>(_writing)];
    record.generation.store(record.generation.load(std::memory_order_relaxed) + 1,
                            std::memory_order_release);
    _active.store(_writing, std::memory_order_release);
}

bool UnwindTableRecords::copyMatching(const Record& record, std::uintptr_t ip, UnwindTable* found) {
    int count = record.count.load(std::memory_order_relaxed);
    count = count < 0 ? 0 : (count > capacity ? capacity : count);
    for (int i = 0; i < count; ++i) {
        const Table& table = record.tables[static_cast<size_t>(i)];
        const std::uintptr_t low = table.textLow.load(std::memory_order_relaxed);
        const std::uintptr_t high = table.textHigh.load(std::memory_order_relaxed);
        if (ip < low || ip >= high) {
            continue;
        }
        found->textLow = low;
        found->textHigh = high;
        found->header = table.header.load(std::memory_order_relaxed);
        found->entries = table.entries.load(std::memory_order_relaxed);
        found->words = table.words.load(std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool UnwindTableRecords::find(std::uintptr_t ip, UnwindTable* found, ReadHook hook,
                              void* context) const {
    for (int attempt = 0; attempt < readAttempts; ++attempt) {
        const int active = _active.load(std::memory_order_acquire);
        if (active < 0) {
            return false;
        }
        const Record& record = _records[static_cast<size_t>(active)];
        if (hook != nullptr) {
            hook(ReadStep::RecordChosen, context);
        }
        const unsigned before = record.generation.load(std::memory_order_acquire);
        if (before % 2 != 0) {
            continue;  // being rewritten: the other record is complete by now
        }
        if (hook != nullptr) {
            hook(ReadStep::GenerationRead, context);
        }
        UnwindTable copy;
        const bool matched = copyMatching(record, ip, &copy);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (record.generation.load(std::memory_order_relaxed) != before) {
            continue;  // rewritten during the copy
        }
        if (matched) {
            *found = copy;
        }
        return matched;
    }
    return false;
}

}  // namespace qm::crash
