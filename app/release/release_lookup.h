// The release lookup: which disk image to download for this machine.
//
// Contract
// - getLatestVersion() sends one GET to <endpoint>/dev=false on the shared httpClient(), and only
//   once the response has arrived runs `uname -m` to choose the manifest key. Nothing is cached:
//   each call asks the server and runs `uname` again.
// - Request failures are HttpClientErrors (network error for the user). An answer that is not a
//   JSON object, lacks this machine's key, or holds a non-text value there is a ManifestError,
//   whose text carries no marker the error dialog looks for (generic error for the user).
// - With signing required (the build setting QM_RELEASE_SIGNING), fetchRelease() also checks the
//   manifest's signed envelope (utils/signed_release.h) for this machine's key and answers the
//   signed size and SHA-256 with the URL; a refusal is a ReleaseRefused (generic error). Without
//   it, the manifest is read as above and nothing more.
// - fetchDownloadUrl() adds the breadcrumb "Download URL fetched: " + URL after getArch() added
//   "Architecture: " + output; a failed request adds neither.
#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "base/errors.h"
#include "codesign/public_key.h"
#include "http/http_client.h"
#include "install_transaction/install_transaction.h"
#include "release_format/signed_release.h"
#include "settings.h"
#include "transfer/mirror_watch.h"
#include "trust/built_in_signer.h"

namespace qm {

// The release answer cannot be used: wrong shape, missing key, or a value that is not a text.
class ManifestError : public Error {
public:
    using Error::Error;
};

// How the lookup authenticates a release. The envelope must be signed by the signer the installer
// trusts (codesign::trustedSigner): the anchor, in a build that has one, else the key that signed
// installerDir. An installer that trusts no one trusts no release.
struct ReleaseSigning {
    bool required = settings::releaseSigning;
    // The installer's own bundle; empty: the folder of the running executable.
    QString installerDir{};
    // The signer compiled into the build; nothing in development and test builds.
    std::optional<codesign::PublicKey> anchor = trust::builtInSigner();
    // The installed bundle whose CFBundleVersion the release's build must not be older than.
    QString installedBundle = QString::fromUtf8(settings::applicationsDir) + u'/' +
                              QString::fromUtf8(transaction::bundleName);
    // With signing required the manifest's mirror is held to the download's guards: a limit on
    // connecting and the TLS handshake, and the rate rule.
    std::chrono::milliseconds manifestConnectLimit = mirrorConnectLimit;
    MinimumRate manifestMinimumRate{};
};

// What the lookup chose: the image's URL and, when signing is required, its signed size and
// SHA-256, which the download must match.
struct ReleaseChoice {
    QString url;
    std::optional<SignedImage> signedImage;
};

// The disk-image URL for this machine, from the manifest served at endpoint + "/dev=false".
QCoro::Task<QString> getLatestVersion(
    QString endpoint = QString::fromUtf8(settings::releaseEndpoint), RequestOptions options = {});

// getLatestVersion() with the signature checks that signing asks for, then the breadcrumb
// "Download URL fetched: " + URL.
QCoro::Task<ReleaseChoice> fetchRelease(
    QString endpoint = QString::fromUtf8(settings::releaseEndpoint), RequestOptions options = {},
    ReleaseSigning signing = {});

// fetchRelease()'s URL.
QCoro::Task<QString> fetchDownloadUrl(
    QString endpoint = QString::fromUtf8(settings::releaseEndpoint), RequestOptions options = {},
    ReleaseSigning signing = {});

namespace detail {

// The manifest key for this machine: runs `uname -m` (found on PATH, synchronously), adds the
// breadcrumb "Architecture: " + trimmed output, and answers "macM1" for exactly "arm64" or
// "aarch64" (the name Linux reports for the same processors), else "macIntel". Throws Error when
// uname cannot be started.
QString getArch();

}  // namespace detail

}  // namespace qm
