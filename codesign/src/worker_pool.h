// A few worker threads running jobs from a short queue: the bytes of a bundle are mostly in a
// handful of large files, and one core hashes at most about 1 GB/s. The first failure stops
// everything: later jobs are dropped and the failure is thrown to whoever submits or waits next.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::codesign {

class WorkerPool {
public:
    // One worker per core, at most maxWorkers.
    WorkerPool();
    // Exactly `workers` workers (at least one).
    explicit WorkerPool(std::size_t workers);
    // Stops the workers; jobs still queued are dropped without running.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues job. Blocks while too many jobs wait, so that only a few hold open files at a time.
    // Throws the first failure of any job at once, which stops the caller's walk early.
    void submit(std::function<void()> job);

    // Waits until every queued job has run; throws the first failure of any job.
    void finish();

private:
    static constexpr std::size_t maxWorkers = 4;
    static constexpr std::size_t maxQueued = 16;

    void work();
    void rethrowFailure();

    std::mutex _mutex;
    std::condition_variable _jobQueued;
    std::condition_variable _jobTaken;
    std::condition_variable _jobDone;
    std::deque<std::function<void()>> _queue;
    std::size_t _running = 0;
    bool _stopping = false;
    std::exception_ptr _failure;
    std::vector<std::thread> _workers;
};

}  // namespace qm::codesign
