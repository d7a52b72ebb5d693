/*
 * Runs a transfer's exchanges one after another on one lane until the transfer is whole, stops
 * itself or fails. In each round exchange() starts a request and sits through the lane's wakes,
 * then run() judges how it ended and either finishes, throws, or waits and goes round again. The
 * lane's thread reports an accepted head through the atomic _headAccepted; the coroutine turns
 * that into onResuming(false).
 */
#include "download/resume_loop.h"

#include <utility>

#include <qcoro/qcorotimer.h>

#include "base/errors.h"
#include "transfer/transfer_lane.h"

namespace qm {

ResumeLoop::ResumeLoop(TransferLane& lane, ResumeOptions options,
                       std::function<void(bool)> onResuming)
    : _lane(lane), _budget(options), _onResuming(std::move(onResuming)) {}

QCoro::Task<> ResumeLoop::run(ResumableTransfer& transfer) {
    for (;;) {
        const ExchangeEnd end = co_await exchange(transfer);
        if (!transfer.continuesAfterExchange()) {
            co_return;
        }
        // Catches a head that no wake in exchange() reported, as when the lane had already ended
        // before the first wait.
        if (_waitingToResume && end.head) {
            _waitingToResume = false;
            tellResuming(false);
        }
        transfer.tellProgress(true);
        std::exception_ptr broken = end.failure;
        if (broken && end.handlerFailed) {
            std::rethrow_exception(broken);  // a check, a file, a sink or a guard: never resumed
        }
        if (!broken) {
            broken = transfer.shortfall();
            if (!broken) {
                co_return;
            }
        } else if (!end.head) {
            if (!_resumed) {
                std::rethrow_exception(broken);  // the first request got no usable answer
            }
            try {
                std::rethrow_exception(broken);
            } catch (const HttpStatusError&) {
                throw;  // the server answered, and not with the data
            } catch (const HttpClientError&) {
                // no answer: the connection is still down, and the resume is tried again
            }
        }
        // canResume() comes first because take() counts a resume as soon as it allows one.
        if (!transfer.canResume(_resumed) || !_budget.take(transfer.progress())) {
            std::rethrow_exception(broken);
        }
        _resumed = true;
        _waitingToResume = true;
        // After a retry that got no head, _waitingToResume was never cleared, so onResuming(true)
        // can come twice without a false between.
        tellResuming(true);
        co_await QCoro::sleepFor(_budget.delay());
        if (!transfer.continuesAfterWait()) {
            co_return;
        }
    }
}

QCoro::Task<ExchangeEnd> ResumeLoop::exchange(ResumableTransfer& transfer) {
    TransferExchange next = transfer.nextExchange(_resumed);
    const std::function<void(const ResponseHead&)> accept = std::move(next.handlers.onHead);
    next.handlers.onHead = [this, accept](const ResponseHead& head) {
        if (accept) {
            accept(head);
        }
        _headAccepted.store(true);
    };
    // Cleared before the start; a head left over from the previous exchange would otherwise end
    // the waiting state at the first wake.
    _headAccepted.store(false);
    _lane.start(std::move(next.request), std::move(next.handlers));

    std::exception_ptr callbackFailure;
    while (!_lane.ended()) {
        co_await _lane.changed();
        // After a callback failed, the loop only waits for the cancelled exchange to end and calls
        // nothing more.
        if (callbackFailure) {
            continue;
        }
        try {
            if (_waitingToResume && _headAccepted.load()) {
                _waitingToResume = false;
                tellResuming(false);
            }
            transfer.tellProgress(false);
        } catch (...) {
            callbackFailure = std::current_exception();
            _lane.cancel();
        }
    }
    // Taken before the rethrow, so the callback's exception replaces whatever end the cancel
    // produced.
    ExchangeEnd end = _lane.takeEnd();
    if (callbackFailure) {
        std::rethrow_exception(callbackFailure);
    }
    co_return end;
}

void ResumeLoop::tellResuming(bool waiting) {
    if (_onResuming) {
        _onResuming(waiting);
    }
}

}  // namespace qm
