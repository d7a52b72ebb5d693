// SHA-256 of many open files at once, on a few worker threads: a bundle's bytes are mostly in a
// handful of large files, and one core hashes at most about 1 GB/s.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "unique_fd.h"

namespace qm::codesign {

class ParallelDigests {
public:
    // One worker per core, at most maxWorkers.
    ParallelDigests();
    // Stops the workers; files still queued are closed without being read.
    ~ParallelDigests();
    ParallelDigests(const ParallelDigests&) = delete;
    ParallelDigests& operator=(const ParallelDigests&) = delete;

    // Queues file, already opened and checked by the caller, to be hashed; its digest is
    // returned by finish() under index. Blocks while too many files wait, so that only a few
    // descriptors are open at a time. Throws the first worker's error at once, which stops the
    // caller's walk early.
    void submit(UniqueFd file, std::string path, std::size_t index);

    // Waits for every queued file and returns (index, lower-case hex SHA-256) pairs in no
    // particular order; throws the first error of any worker (a SignatureError naming the file).
    std::vector<std::pair<std::size_t, std::string>> finish();

private:
    struct Job {
        UniqueFd file;
        std::string path;
        std::size_t index = 0;
    };

    static constexpr std::size_t maxWorkers = 4;
    static constexpr std::size_t maxQueued = 16;

    void work();
    void rethrowFailure();

    std::mutex _mutex;
    std::condition_variable _jobQueued;
    std::condition_variable _jobTaken;
    std::condition_variable _jobDone;
    std::deque<Job> _queue;
    std::size_t _running = 0;
    bool _stopping = false;
    std::exception_ptr _failure;
    std::vector<std::pair<std::size_t, std::string>> _digests;
    std::vector<std::thread> _workers;
};

}  // namespace qm::codesign
