// The installer's one HTTP client, shared by the release lookup and the image download.
//
// Contract
// - httpClient() creates the client on its first call; it lives until the process ends and keeps
//   its connections open for reuse by later requests (retries, the download).
// - Requests are GETs to http or https URLs only. The client adds no headers, query or cookies of
//   its own beyond what Qt Network sends by itself, and stores no cookies.
// - Redirects are followed up to 5 times and never from HTTPS to plain HTTP.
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

#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace qm {

struct RequestOptions {
    // Bounds the upload of a request body. The client sends only GETs, which have no body, so on
    // our requests it never takes effect; the connect phase is deliberately never bounded.
    std::chrono::milliseconds sendTimeout{8000};
    // Longest silence from the sent request to the response head and between two body pieces.
    std::chrono::milliseconds receiveTimeout{8000};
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

    // Sends a GET and returns the reply at once; the caller owns it (delete it with deleteLater).
    // headers are added to the request as given.
    QNetworkReply* startGet(const QUrl& url,
                            const QList<std::pair<QByteArray, QByteArray>>& headers = {});

    // Sends a GET and waits for the complete response.
    QCoro::Task<HttpResponse> get(QUrl url, RequestOptions options = {});

private:
    QNetworkAccessManager manager_;
    QList<QSslCertificate> extraRoots_;
};

// The process-wide client, created on first use with the build's extra trusted root.
HttpClient& httpClient();

// The URL as it may appear in an error text or breadcrumb of ours: no user info, query or fragment.
QString urlForMessages(const QUrl& url);

}  // namespace qm
