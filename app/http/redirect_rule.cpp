/*
 * Turns each redirect answer of one GET into the next URL or the error that ends it. The object
 * carries the hop count between calls, so one object must serve the whole chain. The status and
 * scheme checks are stateless, and next() calls neither.
 */
#include "http/redirect_rule.h"

#include "base/errors.h"
#include "http/http_client.h"

namespace qm {
namespace {

constexpr int kMaxRedirects = 5;

}  // namespace

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void requireHttpScheme(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        throw HttpClientError(
            QStringLiteral("GET %1 failed: only http and https URLs can be fetched")
                .arg(urlForMessages(url)));
    }
}

RedirectRule::RedirectRule(QUrl requested, bool followRedirects)
    : _requested(std::move(requested)), _followRedirects(followRedirects) {}

QUrl RedirectRule::next(const QUrl& from, int status, const QByteArray& location) {
    const QUrl target = from.resolved(QUrl::fromEncoded(location));
    const auto failure = [this](const QString& reason) {
        return HttpClientError(
            QStringLiteral("GET %1 failed: %2").arg(urlForMessages(_requested), reason));
    };
    if (!_followRedirects) {
        throw HttpStatusError(status, QStringLiteral("GET %1 failed: refused the redirect to %2")
                                          .arg(urlForMessages(_requested), urlForMessages(target)));
    }
    // Five calls pass with counts 0 to 4; the sixth sees 5 and throws.
    if (_followed == kMaxRedirects) {
        throw failure(QStringLiteral("more than %1 redirects").arg(kMaxRedirects));
    }
    if (from.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
        throw failure(
            QStringLiteral("refused a redirect from HTTPS to %1").arg(urlForMessages(target)));
    }
    ++_followed;
    return target;
}

}  // namespace qm
