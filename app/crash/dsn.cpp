/*
 * Splits a DSN into its parts and rebuilds from them the URL to post to and a form without the
 * secret. parseDsn returns either a Dsn that passed all its checks or nothing, so the two builders
 * do no checking of their own. Both start from baseUrl, which keeps scheme, host and port the same
 * in each.
 */
#include "crash/dsn.h"

#include <algorithm>

namespace qm::crash {
namespace {

// Only ASCII 0 to 9 count. An empty text fails, so a DSN path that ends in a slash is refused.
bool isDigits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QUrl baseUrl(const Dsn& dsn) {
    QUrl url;
    url.setScheme(dsn.scheme);
    url.setHost(dsn.host);
    if (dsn.port >= 0) {
        url.setPort(dsn.port);
    }
    return url;
}

}  // namespace

QUrl Dsn::envelopeUrl() const {
    QUrl url = baseUrl(*this);
    url.setPath(pathPrefix + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
    return url;
}

QString Dsn::publicForm() const {
    QUrl url = baseUrl(*this);
    url.setUserName(publicKey);
    url.setPath(pathPrefix + u'/' + projectId);
    return url.toString(QUrl::FullyEncoded);
}

std::optional<Dsn> parseDsn(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    Dsn dsn;
    dsn.scheme = url.scheme().toLower();
    if (dsn.scheme != QStringLiteral("http") && dsn.scheme != QStringLiteral("https")) {
        return std::nullopt;
    }
    dsn.publicKey = url.userName();
    dsn.host = url.host();
    dsn.port = url.port(-1);
    if (dsn.publicKey.isEmpty() || dsn.host.isEmpty()) {
        return std::nullopt;
    }
    const QString path = url.path();
    const qsizetype lastSlash = path.lastIndexOf(u'/');
    if (lastSlash < 0) {
        return std::nullopt;
    }
    // /a/b/42 gives project 42 and prefix /a/b, and /42 gives an empty prefix; //42 would leave
    // the prefix / and is refused.
    dsn.projectId = path.mid(lastSlash + 1);
    dsn.pathPrefix = path.left(lastSlash);
    if (!isDigits(dsn.projectId) || dsn.pathPrefix.endsWith(u'/') ||
        dsn.pathPrefix.contains(QStringLiteral("//"))) {
        return std::nullopt;
    }
    return dsn;
}

}  // namespace qm::crash
