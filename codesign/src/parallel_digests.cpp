/*
 * Hashes files on worker threads, optionally copying them at the same time, and gathers the
 * results under one mutex. Jobs complete in any order, so each digest is stored with the index its
 * caller gave; finish() waits for the jobs and then hands the list over.
 */
#include "parallel_digests.h"

#include <memory>

#include "file_digest.h"

namespace qm::codesign {

void ParallelDigests::submit(UniqueFd file, std::string path, std::size_t index) {
    auto shared = std::make_shared<UniqueFd>(std::move(file));
    _workers.submit([this, shared, path = std::move(path), index] {
        // Each worker has its own hashing state and read buffer.
        thread_local FileDigest digest;
        std::string hex = digest.sha256Hex(shared->get(), path);
        // Closed before the lock is taken, so a descriptor is not held while waiting for other
        // workers.
        shared->reset();
        const std::lock_guard lock(_mutex);
        _digests.emplace_back(index, std::move(hex));
    });
}

void ParallelDigests::submitCopy(UniqueFd file, UniqueFd copy, std::uint64_t writeLimit,
                                 std::string path, std::size_t index,
                                 std::function<void(int copyFd)> written) {
    auto source = std::make_shared<UniqueFd>(std::move(file));
    auto destination = std::make_shared<UniqueFd>(std::move(copy));
    _workers.submit([this, source, destination, writeLimit, path = std::move(path), index,
                     written = std::move(written)] {
        thread_local FileDigest digest;
        std::string hex =
            digest.copyPrefixWithSha256Hex(source->get(), destination->get(), writeLimit, path);
        source->reset();
        const std::lock_guard lock(_mutex);
        // The callback runs under the lock, which keeps its calls one at a time, and before the
        // copy is closed, so its descriptor is still open.
        written(destination->get());
        destination->reset();
        _digests.emplace_back(index, std::move(hex));
    });
}

std::vector<std::pair<std::size_t, std::string>> ParallelDigests::finish() {
    _workers.finish();
    const std::lock_guard lock(_mutex);
    return std::move(_digests);
}

}  // namespace qm::codesign
