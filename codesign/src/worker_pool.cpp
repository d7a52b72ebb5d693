/*
 * Runs queued jobs on a fixed set of threads, with one mutex guarding the shared state and
 * released while a job runs. submit waits for room and wakes a worker, which signals once when it
 * takes a job and again when the job ends. The first exception is kept for good, so each later
 * submit or finish throws it again.
 */
#include "worker_pool.h"

#include <algorithm>

namespace qm::codesign {

// hardware_concurrency may return 0, which becomes 1 worker; 8 cores give maxWorkers, 4.
WorkerPool::WorkerPool()
    : WorkerPool(
          std::min<std::size_t>(std::max(1U, std::thread::hardware_concurrency()), maxWorkers)) {}

WorkerPool::WorkerPool(std::size_t workers) {
    const std::size_t count = std::max<std::size_t>(1, workers);
    _workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        _workers.emplace_back(&WorkerPool::work, this);
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(_mutex);
        _stopping = true;
        _queue.clear();
    }
    _jobQueued.notify_all();
    for (std::thread& worker : _workers) {
        worker.join();
    }
}

void WorkerPool::submit(std::function<void()> job) {
    std::unique_lock lock(_mutex);
    _jobTaken.wait(lock, [this] { return _queue.size() < maxQueued || _failure; });
    rethrowFailure();
    _queue.push_back(std::move(job));
    lock.unlock();
    _jobQueued.notify_one();
}

void WorkerPool::finish() {
    std::unique_lock lock(_mutex);
    // A failure ends the wait even while other jobs run; the destructor's join waits for those.
    _jobDone.wait(lock, [this] { return (_queue.empty() && _running == 0) || _failure; });
    rethrowFailure();
}

void WorkerPool::rethrowFailure() {
    if (_failure) {
        std::rethrow_exception(_failure);
    }
}

void WorkerPool::work() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _jobQueued.wait(lock, [this] { return _stopping || !_queue.empty(); });
        if (_stopping) {
            return;
        }
        std::function<void()> job = std::move(_queue.front());
        _queue.pop_front();
        ++_running;
        lock.unlock();
        _jobTaken.notify_one();

        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever the job holds (open files) goes before the caller hears that it is done.
        job = nullptr;

        lock.lock();
        --_running;
        if (failure) {
            if (!_failure) {
                _failure = failure;
            }
            // Waiting jobs are dropped, and blocked submitters wake to rethrow the failure.
            _queue.clear();
            _jobTaken.notify_all();
        }
        _jobDone.notify_all();
    }
}

}  // namespace qm::codesign
