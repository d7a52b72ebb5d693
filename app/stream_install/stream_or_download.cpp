#include "stream_install/stream_or_download.h"

#include <QFile>
#include <QFileInfo>
#include <memory>

#include "codesign/signature_error.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "install_transaction/install_transaction.h"

namespace qm::stream {
namespace {

// The bundle streamed into staging; nothing when the stream falls back, which a breadcrumb then
// explains. The mirror's and the disk's failures, and a callback's, are passed on.
QCoro::Task<std::optional<delta::AssembledUpdate>> tryStream(
    SignedImage image, QString savePath, delta::DeltaCallbacks callbacks,
    delta::UpdateChoice choice, std::shared_ptr<transaction::StagingFolder> staging,
    std::shared_ptr<transaction::StagingFolder> leftover) {
    QString reason;
    try {
        delta::DeltaRequest request =
            delta::assemblyRequest(std::move(image), savePath, choice, std::move(staging));
        request.streamed = true;
        request.leftover = std::move(leftover);
        // An update reuses the installed files; a fresh install has none to reuse.
        if (!choice.deltaUpdates || !QFileInfo::exists(choice.installedBundle)) {
            request.installedBundle.clear();
        }
        co_return co_await delta::assembleUpdate(std::move(request), std::move(callbacks));
    } catch (const delta::DeltaFallback& fallback) {
        reason = fallback.text();
    } catch (const codesign::SignatureError& error) {
        reason = error.text();
    }
    crash::addBreadcrumb(breadcrumbs::streamFallback(reason));
    co_return std::nullopt;
}

// What is left of an interrupted run's folder goes in a process of its own, as a replaced
// bundle does: the install does not wait for it.
void removeLeftover(std::shared_ptr<transaction::StagingFolder> leftover) {
    if (!leftover) {
        return;
    }
    try {
        leftover->removeDetached();
    } catch (const std::exception&) {
        // Removed here instead, as the folder goes.
    }
}

}  // namespace

QCoro::Task<> streamOrDownload(QString url, QString savePath, DownloadProgress onProgress,
                               DownloadResuming onResuming, delta::UpdateNeeded onNeeded,
                               std::optional<SignedImage> signedImage, delta::UpdateChoice choice,
                               bool streaming,
                               std::function<void(const delta::AssembledUpdate&)> onAssembled) {
    std::shared_ptr<transaction::StagingFolder> staging;
    std::shared_ptr<transaction::StagingFolder> leftover;
    if (streaming && signedImage && signedImage->index && !choice.applicationsDir.isEmpty()) {
        std::optional<transaction::StagingWithLeftover> made =
            transaction::stagingFolderKeepingLeftover(
                QFile::encodeName(choice.applicationsDir).toStdString());
        if (made) {
            staging = std::make_shared<transaction::StagingFolder>(std::move(made->staging));
            if (made->leftover) {
                leftover = std::make_shared<transaction::StagingFolder>(std::move(*made->leftover));
            }
        }
    }
    if (!staging) {
        co_await delta::downloadOrUpdate(
            std::move(url), std::move(savePath), std::move(onProgress), std::move(onResuming),
            std::move(onNeeded), std::move(signedImage), std::move(choice), std::move(onAssembled));
        co_return;
    }
    delta::DeltaCallbacks callbacks{onNeeded, onProgress, onResuming};
    const std::optional<delta::AssembledUpdate> streamed =
        co_await tryStream(*signedImage, savePath, std::move(callbacks), choice, staging, leftover);
    removeLeftover(std::move(leftover));
    if (streamed) {
        delta::reportAssembled(*streamed, onAssembled, onProgress);
        co_return;
    }
    const DownloadLimits limits = delta::imageLimits(signedImage);
    co_await downloadFile(std::move(url), std::move(savePath), std::move(onProgress),
                          choice.options, choice.resume, std::move(onResuming), limits);
}

}  // namespace qm::stream
