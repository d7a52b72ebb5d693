#include "delta_update/reuse_jobs.h"

#include <QtConcurrent/QtConcurrentMap>

namespace qm::delta {

QFuture<void> startReuse(std::vector<ReuseJob>& jobs, AssemblyFolder& folder,
                         const InstalledFiles& installed) {
    return QtConcurrent::map(jobs, [&folder, &installed](ReuseJob& job) {
        try {
            job.reused = folder.reuse(installed.rootFd, *job.installedPath, *job.entry, job.size);
        } catch (...) {
            job.failure = std::current_exception();
        }
    });
}

}  // namespace qm::delta
