/*
 * Finds the disk image for this machine by fetching the release manifest, picking the entry for
 * the processor and, when signing is required, checking the signature over it. All public lookups
 * go through lookUpManifest(), which keeps the received bytes beside the parsed object because the
 * signature check needs both. An optional ReleaseSigning selects the way of fetching: empty means
 * the plain shared client, filled means a transfer lane with connect and rate limits. Failures at
 * each stage are thrown, so a returned choice has passed every check that applied to it.
 */
#include "release/release_lookup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QUrl>

#include "base/bundle_build.h"
#include "codesign/codesign.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "http/response_body.h"
#include "release/processor_name.h"
#include "transfer/whole_body.h"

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
    // Only a JSON value is left here. lookUpManifest() also passes a single entry wrapped as a
    // body, so an entry of 5 is reported as "is a number, not a text".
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
    const QString output = processorName();
    crash::addBreadcrumb(breadcrumbs::architecture(output));
    // The match is exact: "aarch64" gives "macM1", while "x86_64" and any other name give
    // "macIntel".
    const bool arm = output == QLatin1String("arm64") || output == QLatin1String("aarch64");
    return arm ? QStringLiteral("macM1") : QStringLiteral("macIntel");
}

}  // namespace detail

namespace {

// The manifest as received and this machine's entry in it.
struct ManifestLookup {
    QByteArray raw;
    QJsonObject manifest;
    QString key;
    QString url;
};

// The manifest of a signed build is fetched on a transfer lane, held to the signing's guards.
QCoro::Task<HttpResponse> fetchManifest(QUrl url, RequestOptions options,
                                        std::optional<ReleaseSigning> guarded) {
    if (!guarded) {
        co_return co_await httpClient().get(url, options);
    }
    // A connect timeout set by the caller wins over the signing's limit.
    if (!options.connectTimeout) {
        options.connectTimeout = guarded->manifestConnectLimit;
    }
    const SlowMirrorGuard guard{guarded->manifestMinimumRate, std::nullopt};
    const WholeBody whole =
        co_await fetchWholeBody(url, options, HttpClient::maxCollectedBody, guard);
    // Repacked as an HttpResponse so that decoding and error texts are the same for both ways of
    // fetching.
    co_return HttpResponse{whole.head.url, whole.head.status, whole.head.header("Content-Type"),
                           whole.body};
}

QCoro::Task<ManifestLookup> lookUpManifest(QString endpoint, RequestOptions options,
                                           std::optional<ReleaseSigning> guarded) {
    const QUrl manifestUrl(endpoint + kManifestPath);
    const HttpResponse response = co_await fetchManifest(manifestUrl, options, guarded);
    const DecodedBody body = decodeBody(response);
    // Runs after the fetch and decoding, so a failure in either starts no process and leaves no
    // architecture breadcrumb.
    const QString key = detail::getArch();

    const auto* json = std::get_if<QJsonValue>(&body);
    // The pointer is null for an empty or plain-text body, so it is tested before the JSON type.
    if (json == nullptr || !json->isObject()) {
        throw ManifestError(
            QStringLiteral("The release manifest from %1 is not a JSON object but %2")
                .arg(urlForMessages(response.url), describe(body)));
    }
    const QJsonObject manifest = json->toObject();
    // Tested apart from the type check below, so a missing key and an entry that is present but
    // null give different errors.
    if (!manifest.contains(key)) {
        throw ManifestError(QStringLiteral("The release manifest from %1 has no entry \"%2\"")
                                .arg(urlForMessages(response.url), key));
    }
    const QJsonValue value = manifest.value(key);
    if (!value.isString()) {
        throw ManifestError(
            QStringLiteral("The release manifest entry \"%1\" from %2 is %3, not a text")
                .arg(key, urlForMessages(response.url), describe(DecodedBody(value))));
    }
    co_return ManifestLookup{response.body, manifest, key, value.toString()};
}

codesign::PublicKey trustedKeyFor(const ReleaseSigning& signing) {
    const QString installerDir = signing.installerDir.isEmpty()
                                     ? QCoreApplication::applicationDirPath()
                                     : signing.installerDir;
    try {
        return codesign::trustedSigner(installerDir, signing.anchor);
    } catch (const codesign::SignatureError& error) {
        // Callers see a refused release instead of a signature error, with the cause kept in the
        // text. Other exceptions pass through unchanged.
        throw ReleaseRefused(
            QStringLiteral("The release manifest cannot be authenticated: %1").arg(error.text()));
    }
}

}  // namespace

QCoro::Task<QString> getLatestVersion(QString endpoint, RequestOptions options) {
    // Left empty, so this lookup takes the plain client and returns the URL with no signature
    // check.
    const std::optional<ReleaseSigning> unguarded;
    const ManifestLookup lookup = co_await lookUpManifest(std::move(endpoint), options, unguarded);
    co_return lookup.url;
}

QCoro::Task<ReleaseChoice> fetchRelease(QString endpoint, RequestOptions options,
                                        ReleaseSigning signing) {
    const std::optional<ReleaseSigning> guarded =
        signing.required ? std::optional(signing) : std::nullopt;
    const ManifestLookup lookup = co_await lookUpManifest(std::move(endpoint), options, guarded);
    ReleaseChoice choice{lookup.url, std::nullopt};
    if (signing.required) {
        // The trusted key and the installed build are looked up only now, after the manifest has
        // arrived and has a usable entry. If any of these calls throws, no choice is returned and
        // the URL breadcrumb below is not added.
        choice.signedImage = checkSignedManifest(
            lookup.raw, lookup.manifest, lookup.key, trustedKeyFor(signing),
            bundleBuildOf(signing.installedBundle), QDateTime::currentDateTimeUtc());
    }
    crash::addBreadcrumb(breadcrumbs::downloadUrlFetched(choice.url));
    co_return choice;
}

QCoro::Task<QString> fetchDownloadUrl(QString endpoint, RequestOptions options,
                                      ReleaseSigning signing) {
    const ReleaseChoice choice =
        co_await fetchRelease(std::move(endpoint), options, std::move(signing));
    co_return choice.url;
}

}  // namespace qm
