// The release lookup: which disk image to download for this machine.
//
// Contract
// - getLatestVersion() sends one GET to <endpoint>/dev=false on the shared httpClient(), and only
//   once the response has arrived runs `uname -m` to choose the manifest key. Nothing is cached:
//   each call asks the server and runs `uname` again.
// - Request failures are HttpClientErrors (network error for the user). An answer that is not a
//   JSON object, lacks this machine's key, or holds a non-text value there is a ManifestError,
//   whose text carries no marker the error dialog looks for (generic error for the user).
// - fetchDownloadUrl() adds the breadcrumb "Download URL fetched: " + URL after getArch() added
//   "Architecture: " + output; a failed request adds neither.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "settings.h"
#include "utils/errors.h"
#include "utils/http_client.h"

namespace qm {

// The release answer cannot be used: wrong shape, missing key, or a value that is not a text.
class ManifestError : public Error {
public:
    using Error::Error;
};

// The disk-image URL for this machine, from the manifest served at endpoint + "/dev=false".
QCoro::Task<QString> getLatestVersion(
    QString endpoint = QString::fromUtf8(settings::releaseEndpoint), RequestOptions options = {});

// getLatestVersion(), then the breadcrumb "Download URL fetched: " + URL.
QCoro::Task<QString> fetchDownloadUrl(
    QString endpoint = QString::fromUtf8(settings::releaseEndpoint), RequestOptions options = {});

namespace detail {

// The manifest key for this machine: runs `uname -m` (found on PATH, synchronously), adds the
// breadcrumb "Architecture: " + trimmed output, and answers "macM1" for exactly "arm64", else
// "macIntel". Throws Error when uname cannot be started.
QString getArch();

}  // namespace detail

}  // namespace qm
