// Hands the pieces a transfer lane reads to a second thread that consumes them (hashes and
// writes them), so that receiving and decrypting overlap with hashing and writing. At most
// slotCount pieces wait at once, so memory stays bounded whatever the size of the body.
//
// - push() copies bytes into the slot being filled and hands a slot over once it is full, so the
//   consumer sees few large pieces however small the pushes are; it waits while every slot is
//   taken, and throws the consumer's exception once the consumer failed (the bytes after that
//   are never consumed).
// - drain() hands over what is pending, waits until every byte pushed was consumed, and throws
//   the consumer's exception.
// - flush(age) hands over a partly filled slot that has waited at least age, so that a slow
//   body still reaches the consumer (and the progress bar) in good time.
// - reset() forgets a failure and any piece still waiting, for the next exchange.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

class PipedSink {
public:
    using Consumer = std::function<void(const char* data, qint64 size)>;

    explicit PipedSink(Consumer consume, int slotCount = 16, qint64 slotSize = 256 * 1024);
    ~PipedSink();
    PipedSink(const PipedSink&) = delete;
    PipedSink& operator=(const PipedSink&) = delete;

    void push(const char* data, qint64 size);
    void drain();
    void flush(std::chrono::milliseconds age);
    void reset();

private:
    void threadMain();
    void throwIfFailed();
    void handOver();

    Consumer _consume;
    qint64 _slotSize;
    QByteArray _filling;  // the producer's slot; null when it holds none
    std::chrono::steady_clock::time_point _fillingSince;
    std::vector<QByteArray> _free;  // empty slots, their capacity kept
    std::deque<QByteArray> _full;   // pieces waiting, in order
    bool _consuming = false;        // the thread holds a piece outside both lists
    std::exception_ptr _failure;
    bool _stopping = false;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::thread _thread;
};

}  // namespace qm
