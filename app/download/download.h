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
// - The body is read, checked and written on a transfer lane's thread (transfer/transfer_lane.h),
//   never through the event loop. onProgress(received, total) runs on the application's thread
//   with a count of bytes already in the file (unbuffered, so with the OS); reading does not wait
//   for it, and several pieces may be told at once. The file is closed only after the last
//   callback returned. An empty body gets no callback.
// - A body that breaks after bytes were written (lost connection, receive timeout, a body shorter
//   than its Content-Length) is resumed with a range request for the same final URL, as
//   download_resume.h says, after telling onResuming(true); onResuming(false) follows once the
//   resumed transfer is under way. A resumed 206 continues the file, a 200 empties it and starts
//   again. received always counts the bytes in the file, and onProgress is never told the same
//   count twice: after a restart it is told again once the file is past what it last heard.
//   With ResumeOptions::maxResumes 0 nothing is ever resumed.
// - Any other failure, an answer to a resume that ends the attempt, or the last break once the
//   resumes are used up stops reading, closes and deletes the file and throws HttpClientError.
//   So do a write error and an exception from onProgress or onResuming, which are never resumed.
//   Another exception is wrapped: its text becomes networkErrorMarker + "\nError: " + the
//   exception's text.
// - Quitting the application mid-download (also while waiting to resume) deletes the file.
// - limits, when set, add the checks of DownloadCheck (download/download_check.h): the signed size
//   and SHA-256 of the image, and a minimum rate of transfer. They hold across resumes (a restart
//   from zero starts them again). Their failures are HttpClientErrors that are never resumed and
//   delete the file too. With a signed size, that size is the total reported, also when the
//   response declares none.
// - Memory stays bounded by the lane's read buffer whatever the size of the body.
// - limits.connectTimeout bounds connecting and the TLS handshake of each request.
#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "download/download_check.h"
#include "download/download_resume.h"
#include "http/http_client.h"

namespace qm {

using DownloadProgress = std::function<void(qint64 received, qint64 total)>;
// true: the transfer broke and the download waits to resume it; false: it is under way again.
using DownloadResuming = std::function<void(bool waiting)>;

// What a signed release asks of the download; nothing by default.
struct DownloadLimits {
    std::optional<ExpectedContent> expected;
    std::optional<MinimumRate> minimumRate;
    // Bounds connecting and the TLS handshake of every request, resumes included.
    std::optional<std::chrono::milliseconds> connectTimeout{};
};

QCoro::Task<> downloadFile(QString url, QString savePath, DownloadProgress onProgress,
                           RequestOptions options = {}, ResumeOptions resume = {},
                           DownloadResuming onResuming = {}, DownloadLimits limits = {});

}  // namespace qm
