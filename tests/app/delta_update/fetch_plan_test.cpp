// The requests of a streamed install: at most one per lane, covering every file's bytes with the
// gaps between them, each starting at a file, and no file cut.
#include <gmock/gmock.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "delta_update/fetch_plan.h"

namespace qm::delta::testing {
namespace {

// A file's offset in the image and its size.
using Placement = std::pair<qint64, qint64>;
// A request's first and last byte.
using Span = std::pair<qint64, qint64>;

struct StreamCase {
    const char* name;
    std::vector<Placement> files;  // in any order
    // An upper limit, not an exact count: emptyFilesHaveNoBytes allows 2 lanes and expects a
    // single request, because only one of its files has bytes.
    int lanes;
    std::vector<Span> requests;
};

// GoogleTest prints a parameter through this operator in its messages. Without it a failing case
// would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const StreamCase& c) {
    return out << c.name;
}

// Requests are inclusive at both ends, so {100, 499} is 400 bytes. In
// aFileLargerThanAShareIsNotCut a third of the 1000 bytes is about 333, but the first file runs to
// byte 899, so the first cut can't come before 900. In neverMoreRequestsThanLanes six one-byte
// files share four lanes, so two of the requests have to take two files each.
const StreamCase streamCases[] = {
    {"oneLaneIsOneRequestOverEverything", {{100, 10}, {200, 50}, {400, 100}}, 1, {{100, 499}}},
    {"twoLanesCutAtTheFileNearestHalfTheSpan",
     {{0, 100}, {100, 100}, {200, 100}, {300, 100}},
     2,
     {{0, 199}, {200, 399}}},
    {"gapsAreFetchedInsideARequest",
     {{0, 10}, {1000, 10}, {1010, 10}, {2000, 10}},
     2,
     {{0, 1009}, {1010, 2009}}},
    {"aFileLargerThanAShareIsNotCut",
     {{0, 900}, {900, 50}, {950, 50}},
     3,
     {{0, 899}, {900, 949}, {950, 999}}},
    {"neverMoreRequestsThanLanes",
     {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}},
     4,
     {{0, 0}, {1, 2}, {3, 3}, {4, 5}}},
    {"emptyFilesHaveNoBytes", {{0, 0}, {10, 20}, {500, 0}}, 2, {{10, 29}}},
    {"filesAreTakenInTheImagesOrder",
     {{300, 100}, {0, 100}, {200, 100}, {100, 100}},
     2,
     {{0, 199}, {200, 399}}},
    {"nothingToFetch", {}, 2, {}},
};

class StreamRequests : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamRequests, CoverEveryFileInAtMostOneRequestALane) {
    std::vector<codesign::ManifestEntry> entries;
    std::map<std::string, IndexedRange> data;
    for (size_t i = 0; i < GetParam().files.size(); ++i) {
        const auto [offset, size] = GetParam().files[i];
        // The same path names the manifest entry and keys its range in the map, and the index
        // keeps the paths distinct.
        const std::string path = "Contents/f" + std::to_string(i);
        entries.push_back(codesign::ManifestEntry{path,
                                                  codesign::EntryKind::File,
                                                  0644,
                                                  std::string(64, '0'),
                                                  static_cast<std::uint64_t>(size),
                                                  {}});
        data.emplace(path, IndexedRange{offset, size, std::string(64, '0')});
    }
    FetchPlan plan(entries, data);

    const FetchRequests requests = plan.streamRequests(GetParam().lanes);

    std::vector<Span> spans;
    qint64 bytes = 0;
    for (const FetchRequest& request : requests.list) {
        spans.emplace_back(request.first, request.last);
        // Both ends count, hence the + 1. The sum includes the gaps: the first case gives 400
        // bytes although its files hold only 160.
        bytes += request.last - request.first + 1;
        // Every piece of a request lies inside it, whole.
        for (size_t piece = request.firstPiece; piece < request.endPiece; ++piece) {
            const FetchPiece& p = plan.pieces[piece];
            EXPECT_GE(p.imageOffset, request.first);
            EXPECT_LE(p.imageOffset + p.length - 1, request.last);
            // Equal lengths mean that the piece is the whole file, so a file split over two
            // requests would fail here.
            EXPECT_EQ(p.length, plan.files[p.file].size) << "a file was cut";
        }
    }
    // Compares number, order and values. For nothingToFetch the loop above never runs, so both the
    // list and the byte count must be empty or zero.
    EXPECT_THAT(spans, ::testing::ElementsAreArray(GetParam().requests));
    EXPECT_EQ(requests.bytes, bytes);
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StreamRequests, ::testing::ValuesIn(streamCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::delta::testing
