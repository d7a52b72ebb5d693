// SHA-256 of many open files at once, on the worker threads of a WorkerPool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "worker_pool.h"

namespace qm::codesign {

class ParallelDigests {
public:
    // Queues file, already opened and checked by the caller, to be hashed; its digest is
    // returned by finish() under index. Blocks while too many files wait, so that only a few
    // descriptors are open at a time. Throws the first worker's error at once, which stops the
    // caller's walk early.
    void submit(UniqueFd file, std::string path, std::size_t index);

    // The same for a file whose bytes are also written to copy as they are hashed, up to
    // writeLimit bytes (more is hashed, not written); then written(copy) is called, one call at a
    // time. A failed write is a CopyWriteError.
    void submitCopy(UniqueFd file, UniqueFd copy, std::uint64_t writeLimit, std::string path,
                    std::size_t index, std::function<void(int copyFd)> written);

    // Waits for every queued file and returns (index, lower-case hex SHA-256) pairs in no
    // particular order; throws the first error of any worker (a SignatureError naming the file).
    std::vector<std::pair<std::size_t, std::string>> finish();

private:
    std::mutex _mutex;
    std::vector<std::pair<std::size_t, std::string>> _digests;
    // Last, so that its workers stop before what they write into goes.
    WorkerPool _workers;
};

}  // namespace qm::codesign
