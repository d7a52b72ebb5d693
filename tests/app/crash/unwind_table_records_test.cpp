// The fatal-signal handler's unwind tables are rewritten while a handler on another thread may be
// reading them: a reader gets a table of a record that was whole while it read it, or nothing,
// and never spins.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

#include "crash/unwind_table_records.h"

namespace qm::crash::testing {
namespace {

using ReadStep = UnwindTableRecords::ReadStep;

constexpr int tablesPerRecord = 64;
constexpr std::uintptr_t textSpan = 0x1000;

// Generation g of the records: table i covers the i-th span of text, and its other three words
// all say (g, i), so a table put together from two generations shows.
std::uintptr_t tagOf(unsigned generation, int table) {
    return (static_cast<std::uintptr_t>(generation) << 16) | static_cast<std::uintptr_t>(table);
}

UnwindTable tableOf(unsigned generation, int table) {
    const std::uintptr_t low = textSpan * static_cast<std::uintptr_t>(table + 1);
    const std::uintptr_t tag = tagOf(generation, table);
    return UnwindTable{low, low + textSpan, tag, tag, tag};
}

// An address in the last table: a record written only in part does not hold it.
constexpr std::uintptr_t lastTableIp = textSpan * tablesPerRecord + 0x10;

void addTables(UnwindTableRecords& records, unsigned generation, int from, int to) {
    for (int i = from; i < to; ++i) {
        ASSERT_TRUE(records.add(tableOf(generation, i)));
    }
}

void publishGeneration(UnwindTableRecords& records, unsigned generation, int count) {
    records.beginRewrite();
    addTables(records, generation, 0, count);
    records.publish();
}

// Empty when found is the last table of one generation, whole; else what is wrong with it.
std::string wrongWithLastTable(bool found, const UnwindTable& table) {
    if (!found) {
        return "no table was found for an address every whole record holds";
    }
    const unsigned generation = static_cast<unsigned>(table.header >> 16);
    const UnwindTable expected = tableOf(generation, tablesPerRecord - 1);
    if (table.textLow != expected.textLow || table.textHigh != expected.textHigh ||
        table.header != expected.header || table.entries != expected.entries ||
        table.words != expected.words) {
        return "the table mixes generations: header " + std::to_string(table.header) +
               ", entries " + std::to_string(table.entries) + ", words " +
               std::to_string(table.words);
    }
    return {};
}

// A writer that, at one step of a read, publishes the record the reader is not reading and then
// starts rewriting the one it is, leaving it half written when the reader goes on.
struct HalfRewrite {
    UnwindTableRecords& records;
    ReadStep at;
    unsigned nextGeneration;
    bool done = false;

    static void onStep(ReadStep step, void* context) {
        auto& self = *static_cast<HalfRewrite*>(context);
        if (self.done || step != self.at) {
            return;
        }
        self.done = true;
        publishGeneration(self.records, self.nextGeneration, tablesPerRecord);
        self.records.beginRewrite();
        addTables(self.records, self.nextGeneration + 1, 0, tablesPerRecord / 2);
    }
};

struct InterruptedReadCase {
    const char* name;
    ReadStep rewriteStartsAt;
};

std::ostream& operator<<(std::ostream& out, const InterruptedReadCase& c) {
    return out << c.name;
}

class InterruptedRead : public ::testing::TestWithParam<InterruptedReadCase> {};

TEST_P(InterruptedRead, NeverGivesAHalfWrittenRecord) {
    UnwindTableRecords records;
    publishGeneration(records, 1, tablesPerRecord);
    HalfRewrite writer{records, GetParam().rewriteStartsAt, 2};

    UnwindTable table;
    const bool found = records.find(lastTableIp, &table, &HalfRewrite::onStep, &writer);
    ASSERT_TRUE(writer.done);
    EXPECT_EQ(wrongWithLastTable(found, table), "");
    EXPECT_EQ(table.header, tagOf(2, tablesPerRecord - 1)) << "the record published meanwhile";

    // Once the rewrite is published, readers get it.
    addTables(records, 3, tablesPerRecord / 2, tablesPerRecord);
    records.publish();
    ASSERT_TRUE(records.find(lastTableIp, &table));
    EXPECT_EQ(table.header, tagOf(3, tablesPerRecord - 1));
}

const InterruptedReadCase interruptedReadCases[] = {
    {"rewriteBeforeTheGenerationIsRead", ReadStep::RecordChosen},
    {"rewriteDuringTheCopy", ReadStep::GenerationRead},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedRead, ::testing::ValuesIn(interruptedReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer that rewrites the record each read chose, every time: the reader must give up.
struct EndlessRewrites {
    UnwindTableRecords& records;
    unsigned generation = 10;
    int reads = 0;
    bool pending = false;

    static void onStep(ReadStep step, void* context) {
        auto& self = *static_cast<EndlessRewrites*>(context);
        // A reader that retried without bound would be let through after a while, so that the
        // test ends and counts its attempts.
        if (step != ReadStep::RecordChosen || ++self.reads > 100) {
            return;
        }
        if (self.pending) {
            addTables(self.records, self.generation, tablesPerRecord / 2, tablesPerRecord);
            self.records.publish();
        } else {
            publishGeneration(self.records, self.generation, tablesPerRecord);
        }
        self.records.beginRewrite();
        addTables(self.records, ++self.generation, 0, tablesPerRecord / 2);
        self.pending = true;
    }
};

TEST(UnwindTableReads, GiveUpWhenEveryRecordIsRewrittenUnderThem) {
    UnwindTableRecords records;
    publishGeneration(records, 1, tablesPerRecord);
    EndlessRewrites writer{records};

    UnwindTable table;
    EXPECT_FALSE(records.find(lastTableIp, &table, &EndlessRewrites::onStep, &writer));
    EXPECT_EQ(writer.reads, UnwindTableRecords::readAttempts);
}

TEST(UnwindTableReads, FindNothingBeforeTheFirstRecordAndOutsideEveryTable) {
    UnwindTableRecords records;
    UnwindTable table;
    EXPECT_FALSE(records.find(lastTableIp, &table));
    publishGeneration(records, 1, tablesPerRecord);
    EXPECT_FALSE(records.find(textSpan - 1, &table));
    EXPECT_FALSE(records.find(textSpan * (tablesPerRecord + 1), &table));
    ASSERT_TRUE(records.find(textSpan * 3, &table));
    EXPECT_EQ(table.header, tagOf(1, 2));
}

TEST(UnwindTableReads, AFullRecordRefusesMoreTables) {
    UnwindTableRecords records;
    records.beginRewrite();
    for (int i = 0; i < UnwindTableRecords::capacity; ++i) {
        ASSERT_TRUE(records.add(tableOf(1, i)));
    }
    EXPECT_FALSE(records.add(tableOf(1, UnwindTableRecords::capacity)));
    records.publish();
    UnwindTable table;
    EXPECT_TRUE(records.find(textSpan * UnwindTableRecords::capacity, &table));
}

// A writer thread rewriting the records as fast as it can while this thread reads them, as a
// handler would: every read is a whole table of one generation.
TEST(UnwindTableReads, StayWholeWhileAnotherThreadRewrites) {
    UnwindTableRecords records;
    publishGeneration(records, 1, tablesPerRecord);
    std::atomic<bool> reading{true};
    std::thread writer([&records, &reading] {
        for (unsigned generation = 2; reading.load(std::memory_order_relaxed); ++generation) {
            publishGeneration(records, generation, tablesPerRecord);
        }
    });
    std::string wrong;
    int found = 0;
    for (int i = 0; i < 200000 && wrong.empty(); ++i) {
        UnwindTable table;
        // A reader overtaken by rewrites too often gives up: nothing, but never a mixed table.
        if (records.find(lastTableIp, &table)) {
            ++found;
            wrong = wrongWithLastTable(true, table);
        }
    }
    reading.store(false);
    writer.join();
    EXPECT_EQ(wrong, "");
    EXPECT_GT(found, 0);
}

}  // namespace
}  // namespace qm::crash::testing
