#include "delta_update/fetched_files.h"

#include <map>
#include <memory>

#include "delta_update/update_fallback.h"

namespace qm::delta {

namespace {

constexpr qint64 kReportEvery = 256 * 1024;

// Writes the bytes of one request into the files its pieces belong to, skipping the gaps between
// them; a file is checked against its digest as soon as its last byte is written.
class RequestWriter {
public:
    RequestWriter(AssemblyFolder& folder, const FetchPlan& plan, const FetchRequest& request,
                  std::map<size_t, std::unique_ptr<AssemblyFolder::FileWriter>>& open,
                  std::map<size_t, qint64>& left)
        : _folder(folder),
          _plan(plan),
          _request(request),
          _open(open),
          _left(left),
          _position(request.first),
          _piece(request.firstPiece) {}

    void write(const char* data, qint64 size) {
        while (size > 0) {
            if (_piece >= _request.endPiece) {
                return;  // bytes after the last piece of a request cannot occur: last is its end
            }
            const FetchPiece& piece = _plan.pieces[_piece];
            if (_position < piece.imageOffset) {
                const qint64 gap = std::min(size, piece.imageOffset - _position);
                data += gap;
                size -= gap;
                _position += gap;
                continue;
            }
            const qint64 inPiece = std::min(size, piece.imageOffset + piece.length - _position);
            writerFor(piece.file).write(data, inPiece);
            data += inPiece;
            size -= inPiece;
            _position += inPiece;
            if ((_left[piece.file] -= inPiece) == 0) {
                _open.at(piece.file)->finish();
                _open.erase(piece.file);
            }
            if (_position == piece.imageOffset + piece.length) {
                ++_piece;
            }
        }
    }

private:
    AssemblyFolder::FileWriter& writerFor(size_t file) {
        auto found = _open.find(file);
        if (found == _open.end()) {
            found = _open
                        .emplace(file, std::make_unique<AssemblyFolder::FileWriter>(
                                           _folder, *_plan.files[file].entry))
                        .first;
        }
        return *found->second;
    }

    AssemblyFolder& _folder;
    const FetchPlan& _plan;
    const FetchRequest& _request;
    std::map<size_t, std::unique_ptr<AssemblyFolder::FileWriter>>& _open;
    std::map<size_t, qint64>& _left;
    qint64 _position;
    size_t _piece;
};

}  // namespace

QCoro::Task<> fetchFiles(RangeFetcher& fetcher, AssemblyFolder& folder, const FetchPlan& plan,
                         const FetchRequests& requests, FetchProgress& progress) {
    std::map<size_t, std::unique_ptr<AssemblyFolder::FileWriter>> open;
    std::map<size_t, qint64> left;
    for (size_t i = 0; i < plan.files.size(); ++i) {
        left[i] = plan.files[i].size;
    }
    for (const FetchRequest& range : requests.list) {
        RequestWriter writer(folder, plan, range, open, left);
        co_await fetcher.fetch(range.first, range.last, [&](const char* data, qint64 size) {
            writer.write(data, size);
            progress.fetched += size;
            // About as often as the image download reports its pieces, and never the end: the
            // caller reports that once the bundle is complete.
            if (progress.fetched < progress.total &&
                progress.fetched - progress.reported >= kReportEvery) {
                progress.reported = progress.fetched;
                tell(progress.onProgress, progress.fetched, progress.total);
            }
        });
    }
    if (!open.empty()) {
        fallBack(QStringLiteral("the fetched ranges left a file incomplete"));
    }
}

}  // namespace qm::delta
