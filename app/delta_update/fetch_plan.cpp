/*
 * Turns manifest entries into the byte ranges to ask for. The constructor joins entries with their
 * indexed offsets, keepOnly thins the list, and requests cuts and merges what is left. Planned
 * files point into the caller's entries, which must outlive the plan; pieces name files by index,
 * so keepOnly belongs before requests.
 */
#include "delta_update/fetch_plan.h"

#include <algorithm>

namespace qm::delta {

FetchPlan::FetchPlan(const std::vector<codesign::ManifestEntry>& entries,
                     const std::map<std::string, IndexedRange>& dataOf) {
    for (const codesign::ManifestEntry& entry : entries) {
        const auto data = dataOf.find(entry.path);
        if (entry.kind == codesign::EntryKind::File && data != dataOf.end()) {
            files.push_back(PlannedFile{&entry, data->second.offset, data->second.size});
        }
    }
    std::stable_sort(files.begin(), files.end(), [](const PlannedFile& a, const PlannedFile& b) {
        return a.offset < b.offset;
    });
}

void FetchPlan::keepOnly(const std::function<bool(const codesign::ManifestEntry&)>& keep) {
    std::erase_if(files, [&keep](const PlannedFile& file) { return !keep(*file.entry); });
}

FetchRequests FetchPlan::requests(qint64 largestRequest) {
    // At least 1, since a step of zero or less would keep the cutting loop from advancing.
    const qint64 largest = std::max<qint64>(1, largestRequest);
    pieces.clear();
    for (size_t i = 0; i < files.size(); ++i) {
        for (qint64 done = 0; done < files[i].size; done += largest) {
            pieces.push_back(
                FetchPiece{i, files[i].offset + done, std::min(largest, files[i].size - done)});
        }
    }
    FetchRequests result;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const FetchPiece& piece = pieces[i];
        const qint64 pieceLast = piece.imageOffset + piece.length - 1;
        if (!result.list.empty()) {
            FetchRequest& open = result.list.back();
            const qint64 gap = piece.imageOffset - open.last - 1;
            // With an open request of 0-99 and a 100-byte piece at 2048, the gap is 1948 and the
            // merged span 2148 bytes, so they merge if largest is at least 2148. A negative gap
            // means overlapping pieces, which stay apart.
            if (gap >= 0 && gap <= mergeGap && pieceLast - open.first + 1 <= largest) {
                open.last = pieceLast;
                open.endPiece = i + 1;
                continue;
            }
        }
        result.list.push_back(FetchRequest{piece.imageOffset, pieceLast, i, i + 1});
    }
    for (const FetchRequest& request : result.list) {
        result.bytes += request.last - request.first + 1;
    }
    return result;
}

}  // namespace qm::delta
