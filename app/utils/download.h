// The streamed download of the disk image on the shared client.
//
// Contract (what the installer flow relies on)
// - The response status is checked before any file is touched: a status outside 200-299, like any
//   failure before the body, throws HttpClientError and leaves no file.
// - Then the file at savePath is created, with any missing folders, and truncated. A file that
//   cannot be created throws FileSystemError itself (not wrapped).
// - total is the Content-Length, or -1 when there is none or the response declares a
//   Content-Encoding of gzip, deflate or compress. The request asks for identity encoding, so the
//   bytes written are the bytes sent.
// - Each piece is written to the file (unbuffered, so it is with the OS) before
//   onProgress(received, total) runs; reading waits for the callback, and the file is closed only
//   after the last callback returned. An empty body gets no callback.
// - Any later failure (lost connection, receive timeout, write error, a body shorter than its
//   Content-Length, an exception from onProgress) stops reading, closes and deletes the file and
//   throws HttpClientError. Another exception is wrapped: its text becomes networkErrorMarker +
//   "\nError: " + the exception's text.
// - limits, when set, add the checks of DownloadCheck (utils/download_check.h): the signed size
//   and SHA-256 of the image, and a minimum rate of transfer. Their failures are
//   HttpClientErrors like the others and delete the file too. With a signed size, that size is
//   the total reported, also when the response declares none.
// - Memory stays bounded by a 1 MiB read buffer whatever the size of the body.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

#include <qcoro/qcorotask.h>

#include "utils/download_check.h"
#include "utils/http_client.h"

namespace qm {

using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

// What a signed release asks of the download; nothing by default.
struct DownloadLimits {
    std::optional<ExpectedContent> expected;
    std::optional<MinimumRate> minimumRate;
};

QCoro::Task<> downloadFile(QString url, QString savePath, DownloadProgress onProgress,
                           RequestOptions options = {}, DownloadLimits limits = {});

}  // namespace qm
