// Writing the fetched byte ranges into the assembly: each request's bytes go to the files its
// pieces belong to, the gaps between them dropped, and a file is checked against its digest as
// soon as its last byte is written.
#pragma once

#include <QtGlobal>
#include <functional>

#include <qcoro/qcorotask.h>

#include "delta_update/assembly_folder.h"
#include "delta_update/fetch_plan.h"
#include "delta_update/range_fetch.h"

namespace qm::delta {

// The bytes fetched so far of all there is to fetch, told to the caller as they come.
struct FetchProgress {
    qint64 fetched = 0;
    qint64 reported = 0;
    qint64 total = 0;
    std::function<void(qint64, qint64)> onProgress;
};

// Fetches every file of plan into the folder by the given requests, on up to `lanes` lanes at
// once, telling progress about every 256 KiB, never its end. A file left incomplete is a fallback.
QCoro::Task<> fetchFiles(RangeFetcher& fetcher, AssemblyFolder& folder, const FetchPlan& plan,
                         const FetchRequests& requests, FetchProgress& progress, int lanes);

}  // namespace qm::delta
