// The download step with updates by ranges: the new bundle assembled from the installed one when
// that can be done, else the full image downloaded.
//
// Contract
// - With choice.deltaUpdates, a signed image and an installed bundle, assembleUpdate() runs
//   first, in a staging folder of choice.applicationsDir where the user may make one, else in the
//   download folder. When it succeeds, onAssembled(update) is told where the bundle is, then
//   onProgress(toFetch, toFetch) makes the last report (the screen installs from it, as after the
//   last piece of an image); an exception from that report fails the step like one from the
//   image download's last report.
// - Any DeltaFallback (or a signer that cannot be trusted) records the breadcrumb
//   updateFallback(reason) and downloads the full image once, with no dialog; its failure is the
//   download's usual one. Otherwise the full image is downloaded directly, as downloadFile()
//   says, with the signed size and digest as limits.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "codesign/public_key.h"
#include "delta_update/delta_update.h"
#include "download/download.h"
#include "download/download_resume.h"
#include "http/http_client.h"
#include "install_transaction/install_transaction.h"
#include "release_format/signed_release.h"

namespace qm::delta {

struct UpdateChoice {
    bool deltaUpdates = false;
    QString installedBundle;
    // The signer the installer trusts; asked only when an update is tried.
    std::function<codesign::PublicKey()> trustedKey;
    RequestOptions options;
    ResumeOptions resume;
    // The longest an update may take before the full image is downloaded instead.
    std::chrono::milliseconds updateTimeLimit{15 * 60 * 1000};
    // Where the update is to be installed: where the user may make a staging folder there, it is
    // assembled in it (see AssembledUpdate::staged). Empty: in the download folder.
    QString applicationsDir;
};

using UpdateNeeded = std::function<void(qint64 needed, qint64 fullSize)>;

// The request of an assembly for image: in staging where there is one, else in a new folder
// beside savePath; with the choice's installed bundle, options, resumes and time limit.
DeltaRequest assemblyRequest(SignedImage image, const QString& savePath, const UpdateChoice& choice,
                             std::shared_ptr<transaction::StagingFolder> staging);

// The limits of the full image's download: its signed size and digest, the mirror's connect limit
// and minimum rate; none for an unsigned release.
DownloadLimits imageLimits(const std::optional<SignedImage>& signedImage);

// Tells the caller the assembly is complete: onAssembled(update), then onProgress's last report
// (toFetch of toFetch), in which the screen installs it. An exception from that report fails the
// step as one from the image download's last report does.
void reportAssembled(const AssembledUpdate& update,
                     const std::function<void(const AssembledUpdate& update)>& onAssembled,
                     const DownloadProgress& onProgress);

QCoro::Task<> downloadOrUpdate(QString url, QString savePath, DownloadProgress onProgress,
                               DownloadResuming onResuming, UpdateNeeded onNeeded,
                               std::optional<SignedImage> signedImage, UpdateChoice choice,
                               std::function<void(const AssembledUpdate& update)> onAssembled);

}  // namespace qm::delta
