/*
 * Turns the manifest's files into byte ranges of the image to ask for. The constructor sorts the
 * files by offset, and keepOnly() may then drop some. requests() or streamRequests() cuts what is
 * left into pieces, which group() joins into requests by the caller's rule. Pieces refer to files
 * by index, so a keepOnly() after the cut makes them stale until the next one.
 */
#include "delta_update/fetch_plan.h"

#include <algorithm>
#include <limits>

namespace qm::delta {

// Each planned file points into entries, which must therefore outlive the plan and its copies. An
// entry that is no file or has no range in dataOf is left out.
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

void FetchPlan::cutPieces(qint64 largest) {
    pieces.clear();
    for (size_t i = 0; i < files.size(); ++i) {
        for (qint64 at = files[i].done; at < files[i].size; at += largest) {
            pieces.push_back(
                FetchPiece{i, files[i].offset + at, std::min(largest, files[i].size - at)});
        }
    }
}

FetchRequests FetchPlan::group(const JoinRule& joins) const {
    FetchRequests result;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const FetchPiece& piece = pieces[i];
        const qint64 pieceLast = piece.imageOffset + piece.length - 1;
        // The rule is asked only once a request exists, so it may read made.list.back().
        if (!result.list.empty() && joins(result, piece)) {
            FetchRequest& open = result.list.back();
            open.last = std::max(open.last, pieceLast);
            open.endPiece = i + 1;
            continue;
        }
        result.list.push_back(FetchRequest{piece.imageOffset, pieceLast, i, i + 1});
    }
    for (const FetchRequest& request : result.list) {
        result.bytes += request.last - request.first + 1;
    }
    return result;
}

FetchRequests FetchPlan::requests(qint64 largestRequest) {
    // A step of zero would keep cutPieces() from ever ending.
    const qint64 largest = std::max<qint64>(1, largestRequest);
    cutPieces(largest);
    return group([&](const FetchRequests& made, const FetchPiece& piece) {
        const FetchRequest& open = made.list.back();
        const qint64 between = piece.imageOffset - open.last - 1;
        // With a 16 MiB limit, a 20 MiB file gives pieces of 16 and 4 MiB: they touch, but
        // together exceed the limit, so the second opens a new request.
        return between >= 0 && between <= mergeGap &&
               piece.imageOffset + piece.length - open.first <= largest;
    });
}

FetchRequests FetchPlan::streamRequests(int lanes) {
    cutPieces(std::numeric_limits<qint64>::max());
    if (pieces.empty()) {
        return {};
    }
    const qint64 start = pieces.front().imageOffset;
    qint64 end = start;
    for (const FetchPiece& piece : pieces) {
        end = std::max(end, piece.imageOffset + piece.length);
    }
    const qint64 count = std::max(1, lanes);
    const qint64 span = end - start;
    // The next request starts at the first file at or past its share of the span.
    return group([&](const FetchRequests& made, const FetchPiece& piece) {
        const auto share = static_cast<qint64>(made.list.size());
        // Quotient and remainder are multiplied apart so that span * share cannot overflow. For a
        // span of 10 and 4 requests, the shares start at 2, 5 and 7.
        return share >= count ||
               piece.imageOffset < start + span / count * share + span % count * share / count;
    });
}

}  // namespace qm::delta
