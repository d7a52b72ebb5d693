// One exchange on a transfer lane, awaited as the download awaits it: started, then woken by the
// lane until it ended.
#pragma once

#include <utility>

#include <qcoro/qcorotask.h>

#include "transfer/exchange.h"
#include "transfer/transfer_lane.h"

namespace qm::test {

inline QCoro::Task<ExchangeEnd> exchangeOn(TransferLane* lane, ExchangeRequest request,
                                           ExchangeHandlers handlers) {
    lane->start(std::move(request), std::move(handlers));
    while (!lane->ended()) {
        co_await lane->changed();
    }
    co_return lane->takeEnd();
}

}  // namespace qm::test
