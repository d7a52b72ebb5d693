/*
 * Moves bytes from a producer thread to a consumer thread through a fixed set of reused buffers. A
 * slot goes from the free list to the producer, then to the queue of full pieces, then to the
 * consumer thread and back to the free list. The mutex guards both lists and the flags, while the
 * slot being filled belongs to the producer alone and is touched without it. One condition
 * variable serves both sides, so each waiter checks its own condition.
 */
#include "transfer/piped_sink.h"

#include <algorithm>

#include <pthread.h>

namespace qm {

PipedSink::PipedSink(Consumer consume, int slotCount, qint64 slotSize)
    : _consume(std::move(consume)), _slotSize(slotSize) {
    for (int i = 0; i < slotCount; ++i) {
        QByteArray slot;
        slot.reserve(slotSize);
        _free.push_back(std::move(slot));
    }
    _thread = std::thread([this] { threadMain(); });
}

// Pieces still queued are dropped, so a caller that needs them consumed calls drain() first.
PipedSink::~PipedSink() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _thread.join();
}

void PipedSink::throwIfFailed() {
    if (_failure) {
        std::rethrow_exception(_failure);
    }
}

void PipedSink::push(const char* data, qint64 size) {
    while (size > 0) {
        if (_filling.isNull()) {
            std::unique_lock lock(_mutex);
            // A failure is noticed when a new slot is needed, so a push that fits the current slot
            // returns normally.
            _changed.wait(lock, [this] { return _failure || !_free.empty(); });
            throwIfFailed();
            _filling = std::move(_free.back());
            _free.pop_back();
            _filling.resize(0);  // keeps the capacity
            _fillingSince = std::chrono::steady_clock::now();
        }
        const qint64 piece = std::min(size, _slotSize - _filling.size());
        _filling.append(data, piece);
        data += piece;
        size -= piece;
        if (_filling.size() == _slotSize) {
            handOver();
        }
    }
}

void PipedSink::handOver() {
    {
        std::lock_guard lock(_mutex);
        // The exchange leaves a null array, which makes the next push() fetch a free slot.
        _full.push_back(std::exchange(_filling, QByteArray()));
    }
    _changed.notify_all();
}

void PipedSink::flush(std::chrono::milliseconds age) {
    if (!_filling.isEmpty() && std::chrono::steady_clock::now() - _fillingSince >= age) {
        handOver();
    }
}

void PipedSink::drain() {
    if (!_filling.isEmpty()) {
        handOver();
    }
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _failure || (_full.empty() && !_consuming); });
    throwIfFailed();
}

void PipedSink::reset() {
    std::unique_lock lock(_mutex);
    // The piece in the consumer's hands cannot be recalled; its slot and any failure must be in
    // before both are reset.
    _changed.wait(lock, [this] { return !_consuming; });
    while (!_full.empty()) {
        _free.push_back(std::move(_full.front()));
        _full.pop_front();
    }
    if (!_filling.isNull()) {
        _free.push_back(std::exchange(_filling, QByteArray()));
    }
    _failure = nullptr;
}

void PipedSink::threadMain() {
    pthread_setname_np(pthread_self(), "qm-writer");
    std::unique_lock lock(_mutex);
    for (;;) {
        // After a failure the queue stands still until reset() clears it.
        _changed.wait(lock, [this] { return _stopping || (!_full.empty() && !_failure); });
        if (_stopping) {
            return;
        }
        QByteArray piece = std::move(_full.front());
        _full.pop_front();
        _consuming = true;
        // Consuming without the lock lets the producer go on filling slots meanwhile.
        lock.unlock();
        std::exception_ptr failure;
        try {
            _consume(piece.constData(), piece.size());
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        _consuming = false;
        // The slot returns even after a failure, or the pool would shrink.
        _free.push_back(std::move(piece));
        if (failure) {
            _failure = failure;
        }
        _changed.notify_all();
    }
}

}  // namespace qm
