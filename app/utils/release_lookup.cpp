/*
 * Asks the release server for its manifest and picks the entry that fits this machine's processor.
 * getLatestVersion() fetches and decodes the answer, lets getArch() choose the key, and then
 * checks shape, key and value type in that order, so each problem gets its own error text.
 * fetchDownloadUrl() wraps it and records the resulting URL as a breadcrumb.
 */
#include "utils/release_lookup.h"

#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "utils/response_body.h"

namespace qm {
namespace {

const QString kManifestPath = QStringLiteral("/dev=false");

// What the decoded body holds, for the type error's text.
QString describe(const DecodedBody& body) {
    if (std::holds_alternative<std::monostate>(body)) {
        return QStringLiteral("an empty JSON body");
    }
    if (const auto* text = std::get_if<QString>(&body)) {
        return QStringLiteral("text of %1 characters").arg(text->size());
    }
    // The two earlier checks have returned for an empty body and for plain text, so only a JSON
    // value is left for std::get.
    switch (std::get<QJsonValue>(body).type()) {
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return QStringLiteral("a boolean");
        case QJsonValue::Double:
            return QStringLiteral("a number");
        case QJsonValue::String:
            return QStringLiteral("a string");
        case QJsonValue::Array:
            return QStringLiteral("an array");
        case QJsonValue::Object:
            return QStringLiteral("an object");
        case QJsonValue::Undefined:
            break;
    }
    return QStringLiteral("no value");
}

}  // namespace

namespace detail {

QString getArch() {
    QProcess uname;
    // Found through PATH, no shell, the installer's own working directory and environment.
    uname.start(QStringLiteral("uname"), {QStringLiteral("-m")}, QIODevice::ReadOnly);
    // The -1 here and below means no time limit, so the calling thread blocks until uname has
    // started and ended.
    if (!uname.waitForStarted(-1)) {
        throw Error(QStringLiteral("Could not run \"uname -m\" to find the processor kind: %1")
                        .arg(uname.errorString()));
    }
    uname.closeWriteChannel();
    uname.waitForFinished(-1);
    const QString output = QString::fromLocal8Bit(uname.readAllStandardOutput()).trimmed();
    // Recorded before the output is mapped to a key, so a report shows the real text even when it
    // falls into the macIntel case.
    crash::addBreadcrumb(breadcrumbs::architecture(output));
    // Only an exact match counts: "arm64" gives macM1, while "x86_64" or an empty output gives
    // macIntel.
    return output == QLatin1String("arm64") ? QStringLiteral("macM1") : QStringLiteral("macIntel");
}

}  // namespace detail

// The parameters are taken by value because the coroutine outlives the caller's expression; a
// reference to a temporary endpoint could dangle after the first suspension.
QCoro::Task<QString> getLatestVersion(QString endpoint, RequestOptions options) {
    // A named argument: GCC 12 may destroy a temporary passed to a coroutine twice.
    const QUrl manifestUrl(endpoint + kManifestPath);
    const HttpResponse response = co_await httpClient().get(manifestUrl, options);
    const DecodedBody body = decodeBody(response);
    // Runs before the body is checked, so the architecture breadcrumb is there even when the
    // manifest is then rejected.
    const QString key = detail::getArch();

    const auto* json = std::get_if<QJsonValue>(&body);
    if (json == nullptr || !json->isObject()) {
        throw ManifestError(
            QStringLiteral("The release manifest from %1 is not a JSON object but %2")
                .arg(urlForMessages(response.url), describe(body)));
    }
    const QJsonObject manifest = json->toObject();
    if (!manifest.contains(key)) {
        throw ManifestError(QStringLiteral("The release manifest from %1 has no entry \"%2\"")
                                .arg(urlForMessages(response.url), key));
    }
    // For a wrong type the value is wrapped in a DecodedBody so that describe() can name it, for
    // example "a number".
    const QJsonValue value = manifest.value(key);
    if (!value.isString()) {
        throw ManifestError(
            QStringLiteral("The release manifest entry \"%1\" from %2 is %3, not a text")
                .arg(key, urlForMessages(response.url), describe(DecodedBody(value))));
    }
    co_return value.toString();
}

QCoro::Task<QString> fetchDownloadUrl(QString endpoint, RequestOptions options) {
    const QString url = co_await getLatestVersion(std::move(endpoint), options);
    // Reached only when the lookup succeeded; an exception from the co_await above skips it.
    crash::addBreadcrumb(breadcrumbs::downloadUrlFetched(url));
    co_return url;
}

}  // namespace qm
