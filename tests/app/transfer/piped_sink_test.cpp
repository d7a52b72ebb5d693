// The hand-off between a lane's thread and its writer: order, batching, failures and reuse.
#include <gtest/gtest.h>

#include <QByteArray>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "transfer/piped_sink.h"

namespace qm {
namespace {

// Makes misplaced bytes show: i * 7 alone repeats after 256 bytes, and i / 251 shifts the later
// rounds. Byte 0 is 0, byte 256 is (1792 + 1) & 0xff = 1, and byte 1000, the first of a second
// slot, is 91.
QByteArray patterned(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

struct PushCase {
    const char* name;
    qint64 total;
    qint64 pushSize;
};

class PipedSinkPushes : public ::testing::TestWithParam<PushCase> {};

// The sink has three slots of 1000 bytes, so a push of 4500 cannot fit at once and has to go on
// while the consumer empties slots.
TEST_P(PipedSinkPushes, ReachTheConsumerInOrderInFullSlots) {
    const PushCase& c = GetParam();
    constexpr qint64 kSlot = 1000;
    QByteArray consumed;
    std::vector<qint64> pieces;
    PipedSink sink(
        [&](const char* data, qint64 size) {
            consumed.append(data, size);
            pieces.push_back(size);
        },
        3, kSlot);
    const QByteArray sent = patterned(c.total);
    for (qint64 at = 0; at < sent.size(); at += c.pushSize) {
        // The last push takes what is left: 20000 bytes by 7 are 2857 full pushes and one of a
        // single byte.
        sink.push(sent.constData() + at, std::min(c.pushSize, sent.size() - at));
    }
    sink.drain();
    EXPECT_TRUE(consumed == sent);
    // Written as i + 1 < size() because the size is unsigned and is zero when nothing was pushed.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i], kSlot) << "piece " << i;  // only the last may be partial
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipedSinkPushes,
                         ::testing::Values(PushCase{"tinyPushes", 20000, 7},
                                           PushCase{"pushesOfExactlyASlot", 20000, 1000},
                                           PushCase{"pushesLargerThanAllSlots", 20000, 4500},
                                           PushCase{"lessThanASlot", 10, 3},
                                           PushCase{"nothing", 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PipedSink, ConsumerFailureStopsTheProducerAndTheRestIsNeverConsumed) {
    std::atomic<int> calls{0};
    PipedSink sink(
        [&](const char*, qint64) {
            if (++calls == 2) {
                throw std::runtime_error("disk full");
            }
        },
        2, 100);
    const QByteArray sent = patterned(100);
    // The consumer runs apart from this thread, so timing decides whether a push or the drain
    // rethrows its failure; the block accepts both.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) {
                sink.push(sent.constData(), sent.size());
            }
            sink.drain();
        },
        std::runtime_error);
    // The failure stays until reset(): a second drain throws again, and the slots behind the
    // failed one bring no third call.
    EXPECT_THROW(sink.drain(), std::runtime_error);
    EXPECT_EQ(calls.load(), 2);

    sink.reset();  // the next exchange starts clean
    // Half a slot, which drain() must still hand over, as the third call.
    sink.push(sent.constData(), 50);
    EXPECT_NO_THROW(sink.drain());
    EXPECT_EQ(calls.load(), 3);
}

TEST(PipedSink, FlushHandsOverAPartSlotOnlyOnceItIsOldEnough) {
    std::atomic<qint64> consumed{0};
    PipedSink sink([&](const char*, qint64 size) { consumed += size; }, 2, 1000);
    const QByteArray sent = patterned(10);
    sink.push(sent.constData(), sent.size());
    sink.flush(std::chrono::hours(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time to consume, were it given
    EXPECT_EQ(consumed.load(), 0);                               // held back: the slot is young
    sink.flush(std::chrono::milliseconds(0));
    // Waits for the consumer, so the count read next is final.
    sink.drain();
    EXPECT_EQ(consumed.load(), 10);
}

}  // namespace
}  // namespace qm
