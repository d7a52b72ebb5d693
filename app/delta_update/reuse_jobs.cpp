/*
 * Runs the reuse jobs in parallel on Qt's thread pool, taking each file from the installed bundle
 * or, when the job has no installed path, from the leftover folder.
 */
#include "delta_update/reuse_jobs.h"

#include <QtConcurrent/QtConcurrentMap>

namespace qm::delta {

QFuture<void> startReuse(std::vector<ReuseJob>& jobs, AssemblyFolder& folder,
                         const InstalledFiles& installed, int leftoverRootFd,
                         const std::atomic<bool>& stop) {
    // Everything captured by reference, and jobs itself, must outlive the future.
    return QtConcurrent::map(jobs, [&folder, &installed, leftoverRootFd, &stop](ReuseJob& job) {
        if (stop.load()) {
            return;
        }
        try {
            job.reused = job.installedPath != nullptr
                             ? folder.reuse(installed.root.get(), *job.installedPath, *job.entry,
                                            job.size, &stop)
                             : folder.adopt(leftoverRootFd, *job.entry, job.size, &stop);
        } catch (...) {
            // Kept with its job, so one failure doesn't cancel the rest of the map.
            job.failure = std::current_exception();
        }
    });
}

}  // namespace qm::delta
