#include "parallel_digests.h"

#include <algorithm>
#include <memory>

#include "file_digest.h"

namespace qm::codesign {

ParallelDigests::ParallelDigests() {
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t count = std::min(cores, maxWorkers);
    _workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        _workers.emplace_back(&ParallelDigests::work, this);
    }
}

ParallelDigests::~ParallelDigests() {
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

void ParallelDigests::submit(UniqueFd file, std::string path, std::size_t index) {
    std::unique_lock lock(_mutex);
    _jobTaken.wait(lock, [this] { return _queue.size() < maxQueued || _failure; });
    rethrowFailure();
    _queue.push_back(Job{std::move(file), std::move(path), index});
    lock.unlock();
    _jobQueued.notify_one();
}

std::vector<std::pair<std::size_t, std::string>> ParallelDigests::finish() {
    std::unique_lock lock(_mutex);
    _jobDone.wait(lock, [this] { return (_queue.empty() && _running == 0) || _failure; });
    rethrowFailure();
    return std::move(_digests);
}

void ParallelDigests::rethrowFailure() {
    if (_failure) {
        std::rethrow_exception(_failure);
    }
}

void ParallelDigests::work() {
    // Each worker has its own hashing state and read buffer.
    std::unique_ptr<FileDigest> digest;
    try {
        digest = std::make_unique<FileDigest>();
    } catch (...) {
        const std::lock_guard lock(_mutex);
        if (!_failure) {
            _failure = std::current_exception();
        }
        _jobTaken.notify_all();
        _jobDone.notify_all();
        return;
    }
    std::unique_lock lock(_mutex);
    for (;;) {
        _jobQueued.wait(lock, [this] { return _stopping || !_queue.empty(); });
        if (_stopping) {
            return;
        }
        Job job = std::move(_queue.front());
        _queue.pop_front();
        ++_running;
        lock.unlock();
        _jobTaken.notify_one();

        std::string hex;
        std::exception_ptr failure;
        try {
            hex = digest->sha256Hex(job.file.get(), job.path);
        } catch (...) {
            failure = std::current_exception();
        }
        job.file.reset();

        lock.lock();
        --_running;
        if (failure) {
            if (!_failure) {
                _failure = failure;
            }
            _queue.clear();
            _jobTaken.notify_all();
        } else {
            _digests.emplace_back(job.index, std::move(hex));
        }
        _jobDone.notify_all();
    }
}

}  // namespace qm::codesign
