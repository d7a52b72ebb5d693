// One GET on a transfer lane: what is asked, what the caller does with the answer on the lane's
// thread, and how the exchange ended.
#pragma once

#include <QUrl>
#include <QtGlobal>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "http/http_client.h"
#include "http/response_head.h"

namespace qm {

struct ExchangeRequest {
    QUrl url;
    RequestHeaders headers;
    RequestOptions options;
};

// Every handler runs on the lane's thread, never on the caller's; each may throw to end the
// exchange, and the exception then reaches the caller as thrown.
struct ExchangeHandlers {
    // The final head, once redirects are followed and its status is 2xx, before any body byte.
    std::function<void(const ResponseHead&)> onHead;
    // Each piece of the body, in order.
    std::function<void(const char* data, qint64 size)> onBody;
    // After every exchange, however it ended: the place to finish work handed off elsewhere, so
    // that the caller sees it done. Its exception replaces a failure of the network.
    std::function<void()> onEnd;
    // Called whenever the lane is about to wait for the network: the place to pass on work that
    // is held back to be done in larger pieces.
    std::function<void()> onIdle;
    // Called every tickInterval while the exchange runs (a zero interval: never).
    std::function<void()> onTick;
    std::chrono::milliseconds tickInterval{0};
};

struct ExchangeEnd {
    std::optional<ResponseHead> head;  // the accepted 2xx head, when one arrived
    // Empty when the body arrived complete. A handler's exception as thrown (handlerFailed);
    // else the HttpClientError of the network, an HttpStatusError for a status outside 2xx.
    std::exception_ptr failure;
    bool handlerFailed = false;
};

}  // namespace qm
