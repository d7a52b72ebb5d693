// Reusing files: each installed file whose digest the new bundle lists is copied into the
// assembly, and each file an interrupted run left at its path is moved into it, hashed on a
// worker thread while the missing files are fetched.
#pragma once

#include <QFuture>
#include <QtGlobal>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "codesign/manifest_entry.h"
#include "delta_update/assembly_folder.h"
#include "delta_update/installed_bundle.h"

namespace qm::delta {

// One installed file to copy into the assembly, or one left by an interrupted run to move into
// it, and how that went.
struct ReuseJob {
    const codesign::ManifestEntry* entry = nullptr;
    const std::string* installedPath = nullptr;  // nothing: the interrupted run's file
    qint64 size = 0;
    bool reused = false;
    std::exception_ptr failure;
};

struct WaitForWorkers {
    QFuture<void>& work;
    ~WaitForWorkers() {
        work.cancel();
        work.waitForFinished();
    }
};

// Starts copying every job's installed file into the folder, or moving the interrupted run's
// file from below leftoverRootFd, on the worker threads. The folder, the installed bundle and the
// leftover must outlive the work (see WaitForWorkers). Once stop is set, a job not begun is
// skipped and one under way stops at its next piece, leaving nothing behind: neither is reused.
QFuture<void> startReuse(std::vector<ReuseJob>& jobs, AssemblyFolder& folder,
                         const InstalledFiles& installed, int leftoverRootFd,
                         const std::atomic<bool>& stop);

}  // namespace qm::delta
