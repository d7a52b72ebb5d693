/*
 * Fetches byte ranges over a pool of lanes that draw chains from one shared list. For each range a
 * RangeTransfer supplies the resume loop with requests, checks each answer's head before its body
 * is used, and passes the bytes to the range's sink. Its position, the first byte not yet
 * delivered, drives the next request, the progress and the test for completeness. The lanes of one
 * fetchChains share a byte count and the first failure, which cancels them all and is rethrown
 * after every runner has ended.
 */
#include "delta_update/range_fetch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "delta_update/update_threads.h"
#include "download/resume_loop.h"
#include "http/content_range.h"
#include "transfer/transfer_lane.h"

namespace qm::delta {
namespace {

// How often a lane tells its progress, and how often the guards look at the clock.
constexpr qint64 kNotifyEvery = 256 * 1024;

}  // namespace

// What the lanes of one fetchChains share; touched on the application's thread, except
// delivered, which the lanes count.
struct RangeFetcher::Shared {
    std::vector<RangeChain> chains;
    size_t nextChain = 0;
    std::atomic<qint64> delivered{0};
    qint64 told = 0;
    std::function<void(qint64)> onDelivered;
    std::vector<TransferLane*> lanes;
    std::exception_ptr failure;  // the first one; the other lanes are cancelled

    // Later errors are dropped, since cancelling the lanes may itself make them fail and would
    // hide the cause.
    void fail(std::exception_ptr error) {
        if (!failure) {
            failure = std::move(error);
            for (TransferLane* lane : lanes) {
                lane->cancel();
            }
        }
    }
    void tell() {
        const qint64 now = delivered.load();
        // Progress is told in steps: after a call at 300000 bytes the next comes at 562144 or
        // later. A last step shorter than that is not told, so the caller must account for the end
        // itself.
        if (onDelivered && now - told >= kNotifyEvery) {
            told = now;
            onDelivered(now);
        }
    }
};

RangeFetcher::RangeFetcher(QUrl image, qint64 imageSize, RequestOptions options,
                           ResumeOptions resume, SlowMirrorGuard guard,
                           std::shared_ptr<UpdateThreads> threads)
    : _image(std::move(image)),
      _imageSize(imageSize),
      _options(options),
      _resume(resume),
      _guard(guard),
      _threads(std::move(threads)) {}

void RangeFetcher::throwIfStopped() const {
    if (_threads) {
        _threads->throwIfStopped();
    }
}

RangeFetcher::~RangeFetcher() = default;

RequestHeaders RangeFetcher::headersFor(qint64 first, qint64 last) {
    RequestHeaders headers{{QByteArray("Accept-Encoding"), QByteArray("identity")},
                           {QByteArray("Range"),
                            "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last)}};
    // The validator is shared by all lanes, so reading and setting it both take the lock.
    std::lock_guard lock(_validatorMutex);
    if (!_validator.isEmpty()) {
        headers.append({QByteArray("If-Range"), _validator});
    }
    return headers;
}

void RangeFetcher::checkAnswer(const ResponseHead& head, qint64 first, qint64 last) {
    const QString where =
        QStringLiteral("the range %1-%2 of %3").arg(first).arg(last).arg(urlForMessages(_image));
    if (head.status != 206) {
        throw RangeRefused(QStringLiteral("%1 was answered with status %2, not 206: the host "
                                          "does not serve byte ranges or the image changed")
                               .arg(where)
                               .arg(head.status));
    }
    if (head.header("Content-Type").trimmed().toLower().startsWith("multipart/")) {
        throw RangeRefused(QStringLiteral("%1 was answered in several parts").arg(where));
    }
    const std::optional<ContentRange> range = parseContentRange(head.header("Content-Range"));
    // The complete size is compared too, so an answer cut from an image of another length is
    // refused even when its first and last bytes match.
    if (!range || range->first != first || range->last != last || range->complete != _imageSize) {
        throw RangeRefused(
            QStringLiteral("%1 was answered with Content-Range \"%2\", not bytes %3-%4/%5")
                .arg(where, QString::fromLatin1(head.header("Content-Range").left(100)))
                .arg(first)
                .arg(last)
                .arg(_imageSize));
    }
    // A missing Content-Length is accepted, as receive and shortfall count the bytes anyway. When
    // present it must fit the inclusive range: 100-199 is 199 - 100 + 1 = 100 bytes.
    if (const qint64 length = head.contentLength();
        head.hasHeader("Content-Length") && length != last - first + 1) {
        throw RangeRefused(QStringLiteral("%1 announced %2 bytes")
                               .arg(where, QString::fromLatin1(head.header("Content-Length"))));
    }
    std::lock_guard lock(_validatorMutex);
    // The first validator found is kept for the fetcher's lifetime, so that every later request is
    // tied to the same image. A weak ETag is passed over for Last-Modified; if that is missing
    // too, the validator stays empty and the next answer may set it.
    if (_validator.isEmpty()) {
        const QByteArray etag = head.header("ETag").trimmed();
        _validator = isStrongETag(etag) ? etag : head.header("Last-Modified").trimmed();
    }
}

// One range on its lane, as the resume loop runs it: each request asks from the first byte not
// yet given to the sink, its answer is checked and its bytes handed to the sink.
class RangeFetcher::RangeTransfer final : public ResumableTransfer {
public:
    RangeTransfer(RangeFetcher& fetcher, TransferLane& lane, const ChainedRange& range,
                  Shared* shared)
        : _fetcher(fetcher), _lane(lane), _range(range), _shared(shared), _next(range.first) {}

private:
    TransferExchange nextExchange(bool resuming) override;
    void tellProgress(bool ended) override;
    bool continuesAfterExchange() override;
    std::exception_ptr shortfall() override;
    qint64 progress() const override { return _next - _range.first; }
    bool continuesAfterWait() override;
    // Lane thread: hands a piece of the body to the sink.
    void receive(const char* data, qint64 size);

    RangeFetcher& _fetcher;
    TransferLane& _lane;
    const ChainedRange& _range;
    Shared* _shared;
    qint64 _next;  // the first byte not yet given to the sink; the lane's while it runs
    std::optional<MirrorWatch> _watch;  // the guards of the exchange under way
    qint64 _sinceNotify = 0;
};

// Builds the request for what is still missing: if 100-199 broke off after 30 bytes, _next is 130
// and the request asks for 130-199. The head is checked against these same two numbers, not
// against the whole range.
TransferExchange RangeFetcher::RangeTransfer::nextExchange(bool /*resuming*/) {
    _fetcher.throwIfStopped();
    const qint64 askedFirst = _next;
    const qint64 last = _range.last;
    // A new watch for each exchange, so bytes counted in an earlier one don't weigh in. It is a
    // member because the tick handler and receive use it after this function has returned.
    MirrorWatch& watch = _watch.emplace(_fetcher._guard, _fetcher._image);
    _sinceNotify = 0;
    ExchangeHandlers handlers;
    handlers.onHead = [this, askedFirst, last](const ResponseHead& head) {
        _fetcher.checkAnswer(head, askedFirst, last);
    };
    handlers.onBody = [this](const char* data, qint64 size) { receive(data, size); };
    if (watch.active()) {
        handlers.tickInterval = watch.tickInterval();
        handlers.onTick = [&watch] { watch.check(); };
    }
    return {
        ExchangeRequest{_fetcher._image, _fetcher.headersFor(askedFirst, last), _fetcher._options},
        std::move(handlers)};
}

void RangeFetcher::RangeTransfer::receive(const char* data, qint64 size) {
    // Checked before the sink is called, so no surplus byte reaches it: with last 199 and _next
    // 180, 20 bytes are left and a piece of 21 is refused.
    if (size > _range.last + 1 - _next) {
        throw RangeRefused(QStringLiteral("the range %1-%2 of %3 brought more bytes than asked for")
                               .arg(_range.first)
                               .arg(_range.last)
                               .arg(urlForMessages(_fetcher._image)));
    }
    _range.sink(data, size);
    // Advanced only after the sink returned, so bytes a throwing sink was given don't count as
    // delivered.
    _next += size;
    _watch->count(size);
    if (_shared) {
        _shared->delivered.fetch_add(size);
    }
    // Wakes the application's side once enough bytes have come, instead of for every piece.
    if ((_sinceNotify += size) >= kNotifyEvery) {
        _sinceNotify = 0;
        _lane.notify();
    }
}

void RangeFetcher::RangeTransfer::tellProgress(bool ended) {
    // The lanes' progress is told together while they run; an exception of it ends them all.
    if (!ended && _shared && !_shared->failure) {
        try {
            _shared->tell();
        } catch (...) {
            _shared->fail(std::current_exception());
        }
    }
}

bool RangeFetcher::RangeTransfer::continuesAfterExchange() {
    _fetcher.throwIfStopped();  // the lane was stopped, whatever it reports
    // Another lane failed first: its failure is the one thrown.
    return !(_shared && _shared->failure);
}

std::exception_ptr RangeFetcher::RangeTransfer::shortfall() {
    // A complete range leaves _next at last + 1, so an answer that ended without an error but too
    // early is still found here.
    if (_next > _range.last) {
        return nullptr;
    }
    return std::make_exception_ptr(HttpClientError(
        QStringLiteral("GET %1 failed: the answer ended at byte %2 of the range %3-%4")
            .arg(urlForMessages(_fetcher._image))
            .arg(_next)
            .arg(_range.first)
            .arg(_range.last)));
}

bool RangeFetcher::RangeTransfer::continuesAfterWait() {
    // The tick handler belongs to an exchange, so the deadline is checked here by a watch of its
    // own before the wait leads to another request.
    MirrorWatch(_fetcher._guard, _fetcher._image).checkDeadline();
    return !(_shared && _shared->failure);
}

QCoro::Task<> RangeFetcher::fetchOn(TransferLane& lane, const ChainedRange& range, Shared* shared) {
    // The transfer holds references to lane and range and its handlers point back to it, so all
    // three must live until the loop has ended.
    RangeTransfer transfer(*this, lane, range, shared);
    ResumeLoop resumes(lane, _resume, _onResuming);
    co_await resumes.run(transfer);
}

QCoro::Task<> RangeFetcher::fetch(qint64 first, qint64 last, RangeSink sink) {
    throwIfStopped();
    TransferLane lane;
    const UpdateThreads::LaneEnrolment enrolment(_threads.get(), lane);
    // Kept in the coroutine's frame, as the transfer only refers to it. Without Shared there is no
    // progress count, and a failure goes straight to the caller.
    const ChainedRange range{first, last, std::move(sink)};
    co_await fetchOn(lane, range, nullptr);
}

// Each runner takes the next chain as soon as its last is done: with three chains on two lanes,
// the lane that finishes first gets the third. Failures are recorded rather than thrown, so that
// every runner ends normally.
QCoro::Task<> RangeFetcher::runChains(TransferLane& lane, Shared& shared) {
    while (!shared.failure && shared.nextChain < shared.chains.size()) {
        // Taken and advanced without a wait in between, on one thread, so no two lanes get the
        // same chain. The reference stays valid because the list isn't changed while runners are
        // active.
        const RangeChain& chain = shared.chains[shared.nextChain++];
        for (const ChainedRange& range : chain) {
            try {
                co_await fetchOn(lane, range, &shared);
            } catch (...) {
                shared.fail(std::current_exception());
            }
            // Also true when another lane failed while this range was under way; the rest of the
            // chain is then skipped.
            if (shared.failure) {
                co_return;
            }
        }
    }
}

QCoro::Task<> RangeFetcher::fetchChains(std::vector<RangeChain> chains, int lanes,
                                        std::function<void(qint64)> onDelivered) {
    // Declared first so that it outlives the lanes and runners that refer to it.
    Shared shared;
    shared.chains = std::move(chains);
    shared.onDelivered = std::move(onDelivered);
    // At least one lane is used even if lanes is 0 or less, but no more than there are chains: 8
    // lanes for 3 chains gives 3, and no chains gives none.
    const size_t laneCount =
        std::min<size_t>(static_cast<size_t>(std::max(1, lanes)), shared.chains.size());
    throwIfStopped();
    std::vector<std::unique_ptr<TransferLane>> pool;
    // Destroyed before the lanes: no lane is enrolled once it is gone.
    std::vector<std::unique_ptr<UpdateThreads::LaneEnrolment>> enrolments;
    for (size_t i = 0; i < laneCount; ++i) {
        pool.push_back(std::make_unique<TransferLane>());
        // The list is full before the first runner starts, so an early failure cancels every lane.
        shared.lanes.push_back(pool.back().get());
        enrolments.push_back(
            std::make_unique<UpdateThreads::LaneEnrolment>(_threads.get(), *pool.back()));
    }
    // Each runner starts at once and runs until its first wait; then all wait together.
    std::vector<QCoro::Task<>> runners;
    for (const auto& lane : pool) {
        runners.push_back(runChains(*lane, shared));
    }
    // All runners are awaited before anything is thrown, since each still uses shared and its
    // lane.
    for (QCoro::Task<>& runner : runners) {
        co_await runner;
    }
    if (shared.failure) {
        std::rethrow_exception(shared.failure);
    }
}

}  // namespace qm::delta
