// The download step of a build that streams installs (QM_STREAMING_INSTALL): the image written
// straight into the application's files as it arrives, where that can be done.
//
// Contract
// - With streaming, a signed image whose release publishes an index, and an applications folder
//   where the user may make a staging folder: the files the index places in the image are
//   streamed into that staging folder (delta::assembleUpdate with DeltaRequest::streamed),
//   reusing the installed bundle's files when the choice has delta updates and a bundle is
//   installed. No image is stored or attached. When it succeeds, onAssembled(update) and the last
//   progress report follow, as after an update (delta::reportAssembled).
// - A staging folder that an interrupted run left there (a killed installer's) is taken over:
//   every file it holds that hashes to its signed digest is moved into the new staging folder
//   rather than fetched again. What is left of it is then removed by a process of its own.
// - A file or an index that does not match the signature (any delta::DeltaFallback, or a
//   signature that does not verify) records the breadcrumb streamFallback(reason) and downloads
//   the image once, with no dialog, for the attach path. A failure of the mirror or of the disk
//   (delta::StreamFailure) fails the step as the image download's own failure would.
// - Otherwise the step is delta::downloadOrUpdate's, unchanged.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "delta_update/update_or_download.h"

namespace qm::stream {

QCoro::Task<> streamOrDownload(QString url, QString savePath, DownloadProgress onProgress,
                               DownloadResuming onResuming, delta::UpdateNeeded onNeeded,
                               std::optional<SignedImage> signedImage, delta::UpdateChoice choice,
                               bool streaming,
                               std::function<void(const delta::AssembledUpdate&)> onAssembled);

}  // namespace qm::stream
