#include "utils/http_client.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <memory>

#include "settings.h"
#include "utils/errors.h"
#include "utils/reply_ptr.h"
#include "utils/reply_watch.h"

namespace qm {
namespace {

constexpr int kMaxRedirects = 5;

}  // namespace

QString urlForMessages(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

HttpClient::HttpClient(const QByteArray& extraCaPem) {
    if (!extraCaPem.trimmed().isEmpty()) {
        extraRoots_ = QSslCertificate::fromData(extraCaPem, QSsl::Pem);
        if (extraRoots_.isEmpty()) {
            throw Error(QStringLiteral(
                "The extra trusted root built into the installer is not a PEM certificate"));
        }
    }
}

QNetworkReply* HttpClient::startGet(const QUrl& url,
                                    const QList<std::pair<QByteArray, QByteArray>>& headers) {
    // Qt Network would also read file: and data: URLs; an answer from a server must never make
    // the installer read local files.
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        throw HttpClientError(
            QStringLiteral("GET %1 failed: only http and https URLs can be fetched")
                .arg(urlForMessages(url)));
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Cookies are neither sent nor kept: every request carries only what the caller asked for.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    if (!extraRoots_.isEmpty()) {
        // Taken from the default at each request, so roots added to the default stay trusted.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraRoots_);
        request.setSslConfiguration(ssl);
    }
    return manager_.get(request);
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, RequestOptions options) {
    ReplyPtr reply(startGet(url));
    ReplyWatch watch(reply.get(), options.receiveTimeout);
    co_await watch.finished();
    watch.throwIfFailed();

    HttpResponse response;
    response.url = reply->url();
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.contentType = reply->rawHeader("Content-Type");
    response.body = reply->readAll();
    co_return response;
}

HttpClient& httpClient() {
    // Never destroyed: the client serves until the process ends, and tearing Qt Network down
    // after the application object is gone is not safe.
    static HttpClient* client = new HttpClient(QByteArray(settings::extraCaPem));
    return *client;
}

}  // namespace qm
