#include "http/http_client.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <algorithm>
#include <memory>

#include "base/errors.h"
#include "http/redirect_rule.h"
#include "http/reply_ptr.h"
#include "http/reply_watch.h"
#include "tls/extra_roots.h"

namespace qm {

QString urlForMessages(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

HttpClient::HttpClient(const QByteArray& extraCaPem)
    : _extraRoots(checkedExtraRootsIn(extraCaPem)) {}

QNetworkReply* HttpClient::startGet(const QUrl& url, const RequestHeaders& headers) {
    // Qt Network would also read file: and data: URLs; an answer from a server must never make
    // the installer read local files.
    requireHttpScheme(url);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Cookies are neither sent nor kept: every request carries only what the caller asked for.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    if (!_extraRoots.isEmpty()) {
        // Taken from the default at each request, so roots added to the default stay trusted.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(_extraRoots);
        request.setSslConfiguration(ssl);
    }
    return _manager.get(request);
}

QCoro::Task<OpenedReply> HttpClient::open(QUrl url, RequestOptions options, RequestHeaders headers,
                                          qint64 readBufferSize) {
    const QUrl requested = url;
    RedirectRule redirects(requested, options.followRedirects);
    for (;;) {
        OpenedReply opened;
        opened.reply.reset(startGet(url, headers));
        opened.reply->setReadBufferSize(readBufferSize);
        opened.watch =
            std::make_unique<ReplyWatch>(opened.reply.get(), options.receiveTimeout, requested);
        co_await opened.watch->head();

        const int status = statusOf(*opened.reply);
        if (!isRedirect(status) || !opened.reply->hasRawHeader("Location")) {
            // A reply that broke after a 2xx head is handed over as it is: its reader gets the
            // bytes that arrived before it learns of the failure.
            if (status < 200 || status > 299) {
                opened.watch->throwIfFailed();
            }
            co_return opened;
        }
        const QUrl target = redirects.next(url, status, opened.reply->rawHeader("Location"));
        opened.reply->abort();  // the redirect's own body is of no use
        url = target;
    }
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, RequestOptions options, qint64 maxBody) {
    OpenedReply opened =
        co_await open(std::move(url), options, {}, std::min(maxBody + 1, maxCollectedBody));
    HttpResponse response;
    for (;;) {
        response.body += opened.reply->readAll();
        if (response.body.size() > maxBody) {
            opened.reply->abort();
            throw opened.watch->failure(
                QStringLiteral("the answer is larger than %1 bytes").arg(maxBody));
        }
        if (opened.reply->isFinished() && opened.reply->bytesAvailable() == 0) {
            break;
        }
        co_await opened.watch->dataOrFinished();
    }
    opened.watch->throwIfFailed();

    response.url = opened.reply->url();
    response.status = statusOf(*opened.reply);
    response.contentType = opened.reply->rawHeader("Content-Type");
    opened.watch->throwIfLengthDiffers(response.body.size());
    co_return response;
}

HttpClient& httpClient() {
    // Never destroyed: the client serves until the process ends, and tearing Qt Network down
    // after the application object is gone is not safe.
    static HttpClient* client = new HttpClient(builtInExtraRootsPem());
    return *client;
}

}  // namespace qm
