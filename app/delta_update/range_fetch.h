// Fetching byte ranges of the published image by single-range requests, several at once, each on
// a transfer lane of its own.
//
// Contract
// - Each request asks for "Range: bytes=FIRST-LAST" in identity encoding. Once an answer carried
//   a validator (its strong ETag, else its Last-Modified), every later request sends it as
//   If-Range, so that an image replaced on the host answers with all of itself instead of
//   mixing two images' bytes.
// - An answer is used only when it is a 206 whose Content-Range is exactly FIRST-LAST of the
//   image's complete size, in one part. A 200 (the host ignores ranges, or the image changed), a
//   multi-part answer, or any other Content-Range throws RangeRefused, which is never resumed.
// - A body that breaks is resumed from its first missing byte by the resume loop of the image
//   download (download/resume_loop.h; ResumeOptions: the number of resumes in a row, the growing
//   waits, a count that resets once a resume brought new bytes).
// - A chain's ranges are fetched in order on one lane, so a sink sees its bytes in order, exactly
//   once; chains run on up to `lanes` lanes at once. A sink runs on its lane's thread and may
//   throw to stop the fetch. The first failure cancels the other lanes and is thrown once they
//   have ended. Memory is bounded by the lanes' read buffers whatever the size of the ranges.
// - Slow mirrors: with a minimum rate, each answer must bring that many bytes in every window
//   (from the first full window on), as the image download must; with a deadline, every fetch
//   ends when it passes. Both failures are HttpClientErrors that are never resumed.
// - With an update's threads (delta_update/update_threads.h), every lane is enrolled while it
//   is used, so that quitting ends it; once they are stopped, a fetch starts no request and
//   ends with UpdateStopped.
#pragma once

#include <QByteArray>
#include <QUrl>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/errors.h"
#include "download/download_resume.h"
#include "http/http_client.h"
#include "http/response_head.h"
#include "transfer/mirror_watch.h"

namespace qm {
class TransferLane;
}

namespace qm::delta {

class UpdateThreads;

// An answer to a range request that cannot be used as one.
class RangeRefused : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

// Called on a lane's thread with the range's bytes, in order.
using RangeSink = std::function<void(const char* data, qint64 size)>;

struct ChainedRange {
    qint64 first = 0;
    qint64 last = 0;  // inclusive
    RangeSink sink;
};
// Ranges fetched one after the other on one lane.
using RangeChain = std::vector<ChainedRange>;

// Several range requests in flight hide the round trips to a distant host.
inline constexpr int parallelRanges = 8;

class RangeFetcher {
public:
    RangeFetcher(QUrl image, qint64 imageSize, RequestOptions options = {},
                 ResumeOptions resume = {}, SlowMirrorGuard guard = {},
                 std::shared_ptr<UpdateThreads> threads = {});
    ~RangeFetcher();

    // Fetches bytes first to last (inclusive) into sink.
    QCoro::Task<> fetch(qint64 first, qint64 last, RangeSink sink);

    // Fetches every chain, on up to lanes lanes at once. onDelivered(bytes) runs on the
    // application's thread with the bytes given to sinks so far, at least every 256 KiB.
    QCoro::Task<> fetchChains(std::vector<RangeChain> chains, int lanes,
                              std::function<void(qint64 delivered)> onDelivered);

    // Called with true when a broken body waits to be resumed, false once it is under way again.
    void setResumingCallback(std::function<void(bool)> onResuming) {
        _onResuming = std::move(onResuming);
    }

private:
    struct Shared;
    class RangeTransfer;
    QCoro::Task<> runChains(TransferLane& lane, Shared& shared);
    QCoro::Task<> fetchOn(TransferLane& lane, const ChainedRange& range, Shared* shared);
    RequestHeaders headersFor(qint64 first, qint64 last);
    void throwIfStopped() const;
    void checkAnswer(const ResponseHead& head, qint64 first, qint64 last);

    QUrl _image;
    qint64 _imageSize;
    RequestOptions _options;
    ResumeOptions _resume;
    SlowMirrorGuard _guard;
    std::shared_ptr<UpdateThreads> _threads;
    std::mutex _validatorMutex;
    QByteArray _validator;
    std::function<void(bool)> _onResuming;
};

}  // namespace qm::delta
