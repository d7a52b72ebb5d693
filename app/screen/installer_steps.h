// The operations the installer flow calls, gathered in one seam so that the flow can be driven
// by the real installer operations or by test doubles alike.
//
// Contract (what the flow relies on)
// - Every member is set; each is called on the UI thread.
// - isQMRunning: synchronous; true when the main application runs. May throw when the check
//   cannot be run.
// - checkInternetConnection: completes when the machine is online, else fails with an error
//   whose text holds networkErrorMarker.
// - fetchDownloadUrl: the release image's URL.
// - getSavePath(url): the file path the image is downloaded to.
// - download(url, savePath, onProgress, onResuming): streams url into savePath and calls
//   onProgress(received, total) after each piece is on disk (total -1 when unknown), and
//   onResuming(true) when it waits to resume a broken transfer, onResuming(false) when the
//   transfer is under way again. An update that fetches only part of the image's bytes calls
//   onNeeded(needed, fullSize) once before the first piece; its progress then counts the needed
//   bytes, and the image path may hold no image: mountAndInstall knows where the update is. An
//   exception thrown by onProgress fails the download, which deletes the file and throws
//   HttpClientError whose text is networkErrorMarker + "\nError: " + the thrown error's text.
// - mountAndInstall(imagePath): synchronous; installs and launches the application, throws on
//   failure.
// - openInBrowser(url): opens url in the default browser; the flow does not wait for it.
// - setupCrashContext: fills the crash reporter's scope (user and tags); returns at once.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace qm::screen {

using ProgressCallback = std::function<void(qint64 received, qint64 total)>;
using ResumingCallback = std::function<void(bool waiting)>;
using NeededCallback = std::function<void(qint64 needed, qint64 fullSize)>;

struct InstallerSteps {
    std::function<bool()> isQMRunning;
    std::function<QCoro::Task<>()> checkInternetConnection;
    std::function<QCoro::Task<QString>()> fetchDownloadUrl;
    std::function<QCoro::Task<QString>(QString url)> getSavePath;
    std::function<QCoro::Task<>(QString url, QString savePath, ProgressCallback onProgress,
                                ResumingCallback onResuming, NeededCallback onNeeded)>
        download;
    std::function<void(QString imagePath)> mountAndInstall;
    std::function<QCoro::Task<>(QString url)> openInBrowser;
    std::function<void()> setupCrashContext;
};

}  // namespace qm::screen
