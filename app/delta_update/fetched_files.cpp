#include "delta_update/fetched_files.h"

#include <map>
#include <memory>

#include "delta_update/update_fallback.h"

namespace qm::delta {

namespace {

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
            found =
                _open
                    .emplace(file, std::make_unique<AssemblyFolder::FileWriter>(
                                       _folder, *_plan.files[file].entry, _plan.files[file].done))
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
                         const FetchRequests& requests, FetchProgress& progress, int lanes) {
    // Requests that share a file (a file cut into several requests) form one chain, fetched in
    // order on one lane, so that each file is written and hashed in order. Chains touch disjoint
    // files, and each keeps its own open files.
    struct ChainFiles {
        std::map<size_t, std::unique_ptr<AssemblyFolder::FileWriter>> open;
        std::map<size_t, qint64> left;
        std::vector<std::unique_ptr<RequestWriter>> writers;
    };
    std::vector<std::unique_ptr<ChainFiles>> chainFiles;
    std::vector<RangeChain> chains;
    for (size_t i = 0; i < requests.list.size(); ++i) {
        const FetchRequest& request = requests.list[i];
        const bool continuesFile = i > 0 && plan.pieces[requests.list[i - 1].endPiece - 1].file ==
                                                plan.pieces[request.firstPiece].file;
        if (!continuesFile) {
            chainFiles.push_back(std::make_unique<ChainFiles>());
            chains.emplace_back();
        }
        ChainFiles& files = *chainFiles.back();
        for (size_t piece = request.firstPiece; piece < request.endPiece; ++piece) {
            const size_t file = plan.pieces[piece].file;
            files.left.emplace(file, plan.files[file].size - plan.files[file].done);
        }
        files.writers.push_back(
            std::make_unique<RequestWriter>(folder, plan, request, files.open, files.left));
        RequestWriter* const writer = files.writers.back().get();
        chains.back().push_back(
            ChainedRange{request.first, request.last,
                         [writer](const char* data, qint64 size) { writer->write(data, size); }});
    }
    const qint64 before = progress.fetched;
    const std::function<void(qint64)> onDelivered = [&progress, before](qint64 delivered) {
        progress.fetched = before + delivered;
        // Never the end: the caller reports that once the bundle is complete.
        if (progress.fetched < progress.total) {
            progress.reported = progress.fetched;
            tell(progress.onProgress, progress.fetched, progress.total);
        }
    };
    co_await fetcher.fetchChains(std::move(chains), lanes, onDelivered);
    progress.fetched = before + requests.bytes;
    for (const auto& files : chainFiles) {
        if (!files->open.empty()) {
            fallBack(QStringLiteral("the fetched ranges left a file incomplete"));
        }
    }
}

}  // namespace qm::delta
