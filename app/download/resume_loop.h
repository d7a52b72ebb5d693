// The resume loop of a transfer on a transfer lane, which the image download (download/download.h)
// and the update's range fetch (delta_update/range_fetch.h) both run. The transfer gives each
// exchange and takes its answer (ResumableTransfer); the loop decides what a break leads to.
//
// Contract
// - A failure of a handler (ExchangeEnd::handlerFailed: a check, a file, a sink, a guard) ends the
//   transfer and is never resumed.
// - An answer that ended complete but short of what was asked is a break too, with the failure
//   the transfer's shortfall() gives.
// - The first request that got no usable answer (no accepted head) is not resumed. After a resume,
//   an exchange without a head is tried again (the connection is still down), unless it ended in
//   an HttpStatusError: the server answered, and not with the data.
// - Otherwise the break is resumed when the transfer can resume and ResumeBudget::take(progress)
//   allows one more: onResuming(true), the budget's delay, then the resume, and onResuming(false)
//   once a resumed answer's head was accepted. Else its failure ends the transfer.
// - While an exchange runs, the loop wakes whenever the lane notifies; an exception of
//   onResuming(false) or of the transfer's progress there cancels the exchange and is thrown once
//   the exchange has ended.
// - The failure that ends the transfer is thrown as it is; a transfer may also end the loop without
//   one after an exchange or a wait (continuesAfterExchange, continuesAfterWait).
#pragma once

#include <QtGlobal>
#include <atomic>
#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

#include "download/download_resume.h"
#include "transfer/exchange.h"

namespace qm {

class TransferLane;

// What one exchange asks, and the handlers of its answer.
struct TransferExchange {
    ExchangeRequest request;
    ExchangeHandlers handlers;
};

// The parts of a transfer that the resume loop leaves to it; each runs on the application's
// thread.
class ResumableTransfer {
public:
    virtual ~ResumableTransfer() = default;

    // The next exchange: the first one, or (resuming) one that asks for the rest after a break. The
    // loop counts the head as accepted once its onHead has returned.
    virtual TransferExchange nextExchange(bool resuming) = 0;
    // The lane woke while an exchange runs, or (ended) the exchange has ended: tells the progress.
    virtual void tellProgress(bool ended) = 0;
    // After an exchange ended, before the loop judges how: false ends the transfer at once,
    // without a failure.
    virtual bool continuesAfterExchange() { return true; }
    // The failure of an answer that ended complete but short of what was asked; empty once what
    // was asked is whole.
    virtual std::exception_ptr shortfall() = 0;
    // Whether a break can be resumed at all; resumedBefore: the transfer was resumed already.
    virtual bool canResume(bool /*resumedBefore*/) const { return true; }
    // How far the transfer has got, as the budget counts it.
    virtual qint64 progress() const = 0;
    // After the wait before a resume: false ends the transfer at once, without a failure.
    virtual bool continuesAfterWait() { return true; }
};

class ResumeLoop {
public:
    // onResuming, when set: true when a break waits to be resumed, false once it is under way.
    ResumeLoop(TransferLane& lane, ResumeOptions options, std::function<void(bool)> onResuming);

    // Runs the transfer's exchanges until what was asked is whole or the transfer ends it; throws
    // the failure that ends it.
    QCoro::Task<> run(ResumableTransfer& transfer);

private:
    // Runs the next exchange and gives how it ended.
    QCoro::Task<ExchangeEnd> exchange(ResumableTransfer& transfer);
    void tellResuming(bool waiting);

    TransferLane& _lane;
    ResumeBudget _budget;
    std::function<void(bool)> _onResuming;
    std::atomic<bool> _headAccepted{false};  // set on the lane's thread
    bool _resumed = false;
    bool _waitingToResume = false;
};

}  // namespace qm
