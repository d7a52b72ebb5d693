/*
 * Runs one GET on a lane of its own and gathers head and body into a WholeBody; the handlers write
 * on the lane's thread while the coroutine waits for the end.
 */
#include "transfer/whole_body.h"

#include "base/errors.h"
#include "transfer/transfer_lane.h"

namespace qm {

QCoro::Task<WholeBody> fetchWholeBody(QUrl url, RequestOptions options, qint64 maxBody,
                                      SlowMirrorGuard guard) {
    WholeBody whole;
    MirrorWatch watch(guard, url);
    ExchangeHandlers handlers;
    handlers.onHead = [&whole](const ResponseHead& head) { whole.head = head; };
    handlers.onBody = [&](const char* data, qint64 size) {
        // Subtracting avoids the overflow that adding could cause: with maxBody 100 and 90 bytes
        // held, 11 more are refused and 10 are taken.
        if (size > maxBody - whole.body.size()) {
            throw HttpClientError(
                QStringLiteral("GET %1 failed: the answer is larger than %2 bytes")
                    .arg(urlForMessages(url))
                    .arg(maxBody));
        }
        whole.body.append(data, size);
        watch.count(size);
    };
    if (watch.active()) {
        handlers.tickInterval = watch.tickInterval();
        handlers.onTick = [&watch] { watch.check(); };
    }
    // Declared after whole and watch so that it is destroyed first: its thread, whose handlers
    // hold references to them, ends before they go.
    TransferLane lane;
    lane.start(ExchangeRequest{url, {}, options}, std::move(handlers));
    while (!lane.ended()) {
        co_await lane.changed();
    }
    const ExchangeEnd end = lane.takeEnd();
    if (end.failure) {
        std::rethrow_exception(end.failure);
    }
    co_return whole;
}

}  // namespace qm
