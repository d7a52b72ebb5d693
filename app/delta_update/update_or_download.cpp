/*
 * Chooses between assembling the new bundle from the installed one and downloading the whole
 * image. downloadOrUpdate() first lets tryUpdate() build a request and await the assembly; a
 * result goes through reportAssembled() and ends the step, while an empty one leads on to
 * downloadFile() with the limits of imageLimits(). Failures that mean falling back stop inside
 * tryUpdate(), and other exceptions reach the caller without a download.
 */
#include "delta_update/update_or_download.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "codesign/signature_error.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "delta_update/delta_update.h"
#include "download/download.h"
#include "install_transaction/install_transaction.h"
#include "transfer/mirror_watch.h"

namespace qm::delta {
namespace {

RequestOptions withConnectLimit(RequestOptions options) {
    // A caller's own limit is kept here, whereas in the full download of a signed image the limit
    // from imageLimits() replaces it.
    if (!options.connectTimeout) {
        options.connectTimeout = mirrorConnectLimit;
    }
    return options;
}

// The assembled update; nothing when it cannot be done, which a breadcrumb then explains. A
// failure of a callback is passed on.
QCoro::Task<std::optional<AssembledUpdate>> tryUpdate(SignedImage image, QString savePath,
                                                      DeltaCallbacks callbacks,
                                                      UpdateChoice choice) {
    QString reason;
    try {
        std::shared_ptr<transaction::StagingFolder> staging;
        if (!choice.applicationsDir.isEmpty()) {
            std::optional<transaction::StagingFolder> made = transaction::stagingFolderIfAllowed(
                QFile::encodeName(choice.applicationsDir).toStdString());
            // Nothing made leaves staging null, and assemblyRequest() then picks a folder beside
            // savePath.
            if (made) {
                staging = std::make_shared<transaction::StagingFolder>(std::move(*made));
            }
        }
        // Inside the try so that a SignatureError from choice.trustedKey(), called in there, also
        // leads to the full image.
        DeltaRequest request = assemblyRequest(std::move(image), savePath, choice, staging);
        co_return co_await assembleUpdate(std::move(request), std::move(callbacks));
    } catch (const DeltaFallback& fallback) {
        reason = fallback.text();
    } catch (const codesign::SignatureError& error) {
        reason = error.text();
    }
    crash::addBreadcrumb(breadcrumbs::updateFallback(reason));
    co_return std::nullopt;
}

}  // namespace

DeltaRequest assemblyRequest(SignedImage image, const QString& savePath, const UpdateChoice& choice,
                             std::shared_ptr<transaction::StagingFolder> staging) {
    // Without a staging folder, inside the download folder, which the clean-up removes whatever
    // happens.
    const QString folder = staging ? QFile::decodeName(staging->shownPath().c_str())
                                   : QFileInfo(savePath).path() + QStringLiteral("/update-") +
                                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The folder is settled first because staging is moved from here. Without staging,
    // /tmp/a/image.dmg gives /tmp/a/update- and a fresh UUID, so two runs do not share a folder.
    return DeltaRequest{
        .image = std::move(image),
        .installedBundle = choice.installedBundle,
        .trustedKey = choice.trustedKey(),
        .folder = folder,
        .staging = std::move(staging),
        .options = withConnectLimit(choice.options),
        .resume = choice.resume,
        .timeLimit = choice.updateTimeLimit,
    };
}

DownloadLimits imageLimits(const std::optional<SignedImage>& signedImage) {
    if (!signedImage) {
        // No connect limit either: downloadFile() then keeps the one in the caller's options.
        return {};
    }
    return DownloadLimits{ExpectedContent{signedImage->size, signedImage->sha256}, MinimumRate{},
                          mirrorConnectLimit};
}

void reportAssembled(const AssembledUpdate& update,
                     const std::function<void(const AssembledUpdate& update)>& onAssembled,
                     const DownloadProgress& onProgress) {
    // Outside the try, so its exceptions reach the caller unwrapped. It must precede the report,
    // during which the caller installs the bundle it was told of.
    onAssembled(update);
    try {
        onProgress(update.toFetch, update.toFetch);
    } catch (const HttpClientError&) {
        // Rethrown as it is, or the next handler would wrap it and prefix its text.
        throw;
    } catch (const std::exception& error) {
        throw HttpClientError(QStringLiteral("Error: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> downloadOrUpdate(QString url, QString savePath, DownloadProgress onProgress,
                               DownloadResuming onResuming, UpdateNeeded onNeeded,
                               std::optional<SignedImage> signedImage, UpdateChoice choice,
                               std::function<void(const AssembledUpdate& update)> onAssembled) {
    if (choice.deltaUpdates && signedImage && QFileInfo::exists(choice.installedBundle)) {
        // Copies, since onProgress, onResuming and signedImage are needed again below when the
        // update comes back empty.
        DeltaCallbacks callbacks{onNeeded, onProgress, onResuming};
        const std::optional<AssembledUpdate> update =
            co_await tryUpdate(*signedImage, savePath, std::move(callbacks), choice);
        if (update) {
            reportAssembled(*update, onAssembled, onProgress);
            co_return;
        }
    }
    const DownloadLimits limits = imageLimits(signedImage);
    co_await downloadFile(std::move(url), std::move(savePath), std::move(onProgress),
                          choice.options, choice.resume, std::move(onResuming), limits);
}

}  // namespace qm::delta
