// Which byte ranges of the image an update asks for: the files still missing, in the image's
// order, cut into pieces no larger than one request, and neighbouring pieces merged.
//
// Contract
// - Files are ordered by their offset in the image; an empty file has no piece, and a file's
//   bytes already written (PlannedFile::done) are not asked for.
// - A file larger than largestRequest is cut into pieces of at most largestRequest bytes.
// - Consecutive pieces whose gap is at most mergeGap bytes share one request, as long as the
//   request stays within largestRequest; the gap's bytes are fetched and dropped. Requests never
//   overlap and each covers its pieces exactly from the first piece's first byte to the last
//   piece's last byte.
// - streamRequests(lanes) plans a streamed install: at most `lanes` requests that together cover
//   the files from the first one's first byte to the last one's last, gaps included, each
//   starting at the first file at or past its share of that span; no file is cut, so a file
//   larger than a share makes a request longer than one.
#pragma once

#include <QtGlobal>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codesign/manifest_entry.h"
#include "release_format/image_index.h"

namespace qm::delta {

// Gaps up to this are cheaper fetched than asked for again (the image pads files to 2 KiB).
inline constexpr qint64 mergeGap = 64 * 1024;

struct PlannedFile {
    const codesign::ManifestEntry* entry = nullptr;
    qint64 offset = 0;  // in the image
    qint64 size = 0;
    qint64 done = 0;  // bytes at the file's start already written (an interrupted run's)
};

struct FetchPiece {
    size_t file = 0;  // in FetchPlan::files
    qint64 imageOffset = 0;
    qint64 length = 0;
};

struct FetchRequest {
    qint64 first = 0;
    qint64 last = 0;  // inclusive
    size_t firstPiece = 0;
    size_t endPiece = 0;  // one past the last
};

struct FetchRequests {
    std::vector<FetchRequest> list;
    qint64 bytes = 0;  // what the requests ask for, gaps included
};

class FetchPlan {
public:
    // Every file of entries, its bytes as dataOf lists them.
    FetchPlan(const std::vector<codesign::ManifestEntry>& entries,
              const std::map<std::string, IndexedRange>& dataOf);

    // Keeps the files for which keep(entry) is true, in order.
    void keepOnly(const std::function<bool(const codesign::ManifestEntry&)>& keep);

    // The requests for the files kept; fills pieces.
    FetchRequests requests(qint64 largestRequest);

    // The requests of a streamed install, at most `lanes` of them; fills pieces.
    FetchRequests streamRequests(int lanes);

    std::vector<PlannedFile> files;
    std::vector<FetchPiece> pieces;

private:
    // Whether a piece joins the last request made so far.
    using JoinRule = std::function<bool(const FetchRequests& made, const FetchPiece& piece)>;
    // Cuts the kept files into pieces of at most `largest` bytes.
    void cutPieces(qint64 largest);
    // The pieces in order, each joining the open request when joins says so.
    FetchRequests group(const JoinRule& joins) const;
};

}  // namespace qm::delta
