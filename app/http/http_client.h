// The installer's HTTP client on Qt Network, for the requests that stay on the event loop: the
// release lookup of an unsigned build and what else asks for a small answer. The image, an
// update's ranges and index, and a signed build's manifest go on transfer lanes
// (transfer/transfer_lane.h), which keep the same rules and texts.
//
// Contract
// - httpClient() creates the client on its first call; it lives until the process ends and keeps
//   its connections open for reuse by later requests (retries).
// - Requests are GETs to http or https URLs only. The client adds no headers, query or cookies of
//   its own beyond what Qt Network sends by itself, and stores no cookies.
// - Redirects (301, 302, 303, 307, 308) are followed up to 5 times and never from HTTPS to plain
//   HTTP (http/redirect_rule.h). The client follows them itself, one reply per hop: Qt 6.4's own
//   following can merge the redirect's headers into the final response's ("Content-Length: 9, 16").
// - RequestOptions::receiveTimeout bounds the silence after the request has been sent until the
//   response head, and every pause between two pieces of the body. Connecting and the transfer as
//   a whole are not bounded.
// - A status outside 200-299 is a failure. Every failure is an HttpClientError whose text is
//   networkErrorMarker and a line saying what failed on which URL (user info and query removed,
//   since they may hold credentials).
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <utility>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "http/reply_ptr.h"
#include "http/reply_watch.h"

namespace qm {

struct RequestOptions {
    // Bounds the upload of a request body. The client sends only GETs, which have no body, so on
    // our requests it never takes effect; the connect phase is deliberately never bounded.
    std::chrono::milliseconds sendTimeout{8000};
    // Longest silence from the sent request to the response head and between two body pieces.
    std::chrono::milliseconds receiveTimeout{8000};
    // false: a redirect answer is a failure (HttpStatusError) instead of being followed.
    bool followRedirects = true;
    // Bounds connecting and the TLS handshake, on transfer lanes; unbounded when empty.
    std::optional<std::chrono::milliseconds> connectTimeout{};
};

using RequestHeaders = QList<std::pair<QByteArray, QByteArray>>;

// A reply whose final head (after redirects) has arrived with a 2xx status, and its watch, which
// keeps timing the server's silence for the body.
struct OpenedReply {
    ReplyPtr reply;
    std::unique_ptr<ReplyWatch> watch;
};

// A complete response held in memory; used for small answers such as the release manifest.
struct HttpResponse {
    QUrl url;
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

class HttpClient {
public:
    // extraCaPem: PEM certificates trusted in addition to the system's roots (may be empty).
    explicit HttpClient(const QByteArray& extraCaPem = {});
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends a GET, following redirects, and completes once the final head has arrived. headers
    // are added to every request as given; readBufferSize > 0 bounds what Qt Network holds
    // unread. Throws HttpClientError for any failure up to the head, a status outside 200-299
    // included; a reply that failed after its 2xx head is returned, for its reader to find out.
    QCoro::Task<OpenedReply> open(QUrl url, RequestOptions options, RequestHeaders headers = {},
                                  qint64 readBufferSize = 0);

    // The largest body get() collects: a release manifest is a few hundred bytes.
    static constexpr qint64 maxCollectedBody = 1 << 20;

    // Sends a GET and waits for the complete response. A body larger than maxBody is refused
    // with an HttpClientError instead of being held in memory.
    QCoro::Task<HttpResponse> get(QUrl url, RequestOptions options = {},
                                  qint64 maxBody = maxCollectedBody);

private:
    // One request without following redirects; the caller owns the reply.
    QNetworkReply* startGet(const QUrl& url, const RequestHeaders& headers);

    QNetworkAccessManager _manager;
    QList<QSslCertificate> _extraRoots;
};

// The process-wide client, created on first use with the build's extra trusted root.
HttpClient& httpClient();

// The URL as it may appear in an error text or breadcrumb of ours: no user info, query or fragment.
QString urlForMessages(const QUrl& url);

}  // namespace qm
