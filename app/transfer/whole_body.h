// A small answer fetched whole on a transfer lane, held to a largest size and guarded against a
// slow mirror: for the release manifest of a signed build and an update's index.
//
// Contract
// - The rules of a lane's exchange hold (redirects, trust, the receive timeout, the connect limit
//   of RequestOptions, proxies); a status outside 200-299 is an HttpStatusError.
// - A body larger than maxBody is refused with an HttpClientError before more of it is held.
// - With a guard, the rate rule and the deadline end the fetch with an HttpClientError.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "http/http_client.h"
#include "http/response_head.h"
#include "transfer/mirror_watch.h"

namespace qm {

struct WholeBody {
    ResponseHead head;
    QByteArray body;
};

QCoro::Task<WholeBody> fetchWholeBody(QUrl url, RequestOptions options, qint64 maxBody,
                                      SlowMirrorGuard guard);

}  // namespace qm
