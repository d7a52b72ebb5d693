// The installer's rules for the hops of one GET, which the client on Qt Network
// (http/http_client.h) and the transfer lanes on libcurl (transfer/transfer_lane.h) both apply,
// so that either stack fails a hop with the same texts:
// - only http and https URLs are fetched;
// - a redirect (301, 302, 303, 307, 308 with a Location) is followed at most 5 times and never
//   from HTTPS to another scheme; with RequestOptions::followRedirects false it is refused.
// Every failure names the URL the caller asked for, except a URL of the wrong scheme, which names
// itself.
#pragma once

#include <QByteArray>
#include <QUrl>

namespace qm {

// 301, 302, 303, 307 and 308: the statuses of an answer that sends the request on to its Location.
bool isRedirect(int status);

// Throws HttpClientError unless url is an http or https URL.
void requireHttpScheme(const QUrl& url);

// The redirects of one request, counted from the URL asked for.
class RedirectRule {
public:
    RedirectRule(QUrl requested, bool followRedirects);

    // The URL that a redirect answer from `from` (its status and Location) sends the request on
    // to. Throws the failure that ends the request instead: an HttpStatusError when redirects are
    // not followed, an HttpClientError after the fifth redirect or for a step down from HTTPS.
    QUrl next(const QUrl& from, int status, const QByteArray& location);

private:
    QUrl _requested;
    bool _followRedirects;
    int _followed = 0;
};

}  // namespace qm
