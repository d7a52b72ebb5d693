#include "http/response_body.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "base/errors.h"

namespace qm {

bool isJsonMediaType(const QByteArray& contentType) {
    // The media type is what comes before any parameter; type and subtype are case-insensitive.
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    if (mediaType == "application/json" || mediaType == "text/json") {
        return true;
    }
    const qsizetype slash = mediaType.indexOf('/');
    return slash > 0 && mediaType.mid(slash + 1).endsWith("+json");
}

DecodedBody decodeBody(const HttpResponse& response) {
    if (!isJsonMediaType(response.contentType)) {
        return QString::fromUtf8(response.body);
    }
    if (response.body.isEmpty()) {
        return std::monostate{};
    }
    // QJsonDocument accepts only an object or an array at the top; wrapping the body in an array
    // also admits the other JSON values. Since JSON has no trailing commas, an array of exactly
    // one element means the body was exactly one value.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + response.body + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        const QString reason = error.error != QJsonParseError::NoError
                                   ? error.errorString()
                                   : QStringLiteral("not a single JSON value");
        throw HttpClientError(
            QStringLiteral("GET %1 failed: the body is declared as %2 but does not parse: %3")
                .arg(urlForMessages(response.url), QString::fromLatin1(response.contentType),
                     reason));
    }
    return document.array().first();
}

}  // namespace qm
