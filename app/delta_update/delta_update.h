// An update that fetches only what changed: the new bundle put together from the installed
// bundle's files and byte ranges of the published image.
//
// Contract
// - assembleUpdate() fetches the signed image's index (its signed size and SHA-256 checked),
//   then the new bundle's signature by range (its indexed digest checked), and opens it with the
//   trusted key. Every file the signature lists must be indexed with the same digest and mode.
// - It reads the installed bundle's signature, which the trusted key must have made too, and
//   reuses every installed file whose SHA-256 the new bundle lists, at any path, hashing it as
//   it is copied (on worker threads, while the files no installed one has are fetched). A file
//   that does not hash as listed, or is no longer a regular file, is fetched instead.
// - The rest comes by single-range requests (RangeFetcher), neighbouring files merged into one
//   request of at most largestRequest bytes, streamed to disk and hashed as it arrives.
// - The new bundle is assembled in the new folder `folder`, or in request.staging; it holds only
//   bytes that hashed to the signed digests, and the digest of each file is recorded as it is
//   written. It is not verified as a whole here: the install verifies it, from those digests
//   where it was staged, as it would an attached image elsewhere.
// - Progress counts the bytes to fetch: onNeeded(toFetch, imageSize) once before the first
//   range (what no installed file can give), then onProgress(fetched, toFetch) about every
//   256 KiB, its total grown by installed files that could not be reused; never with
//   fetched == toFetch: the caller reports the end once the bundle is complete.
// - Every failure of this path is a DeltaFallback whose text says why, and the folder is removed:
//   no index, a wrong digest, a range answered with a 200 or in parts, more than
//   maxFetchedShare of the image to fetch, an installed bundle that does not verify, or anything
//   else. The caller then downloads the full image. An exception thrown by a callback is passed
//   on as it is.
// - A streamed request (DeltaRequest::streamed) differs in four ways: it needs no installed
//   bundle (none given: nothing is reused, and the files are fetched by a few long requests
//   rather than file by file), nothing is too much to fetch, and a failure of the mirror or of
//   the disk is a StreamFailure, not a fallback.
// - In a staging folder, the finished assembly's flush is started (StagingFolder::startFlush with
//   request.disk) before it is returned, so that it runs while the install checks the tree.
// - In a staging folder, the files to write (all but those moved in from a leftover) must fit in
//   its file system, with the margin a file keeps (temp_folder::hasRoomFor), before anything is
//   fetched; otherwise an AssemblyDiskError says how much is needed and how much there is.
// - With a leftover of an interrupted run, every file it holds at the file's own path and that
//   hashes to the signed digest is moved in (on worker threads, as installed files are copied),
//   and only the rest is fetched, file by file.
// - Quitting the application (QCoreApplication::aboutToQuit) mid-update cancels the range
//   requests and the copies of installed files, ends their threads and waits for them, and only
//   then removes the folder: nothing writes into it while it is removed, and no thread of the
//   update runs into exit(). Should the update's coroutine run again after that, it ends with
//   UpdateStopped, never a fallback, and creates nothing.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "base/errors.h"
#include "base/folder_room.h"
#include "codesign/public_key.h"
#include "download/download_check.h"
#include "download/download_resume.h"
#include "http/http_client.h"
#include "install_transaction/disk_sync.h"
#include "install_transaction/staged_assembly.h"
#include "release_format/signed_release.h"

namespace qm::delta {

// The update cannot be assembled; the full image is to be downloaded. The text says why.
class DeltaFallback : public Error {
public:
    using Error::Error;
};

// The application quit while the update was under way; nothing of it is left.
class UpdateStopped : public Error {
public:
    using Error::Error;
};

struct DeltaRequest {
    SignedImage image;
    // The installed Quillmere.app. Empty for a streamed fresh install: nothing is reused.
    QString installedBundle;
    codesign::PublicKey trustedKey;
    QString folder;  // created new; receives <bundle name>/
    // Where the user may write the applications folder: a staging folder there, which receives
    // <bundle name>/ instead of `folder` (then only its shown path), so that the assembled bundle
    // is installed where it is.
    std::shared_ptr<transaction::StagingFolder> staging;
    RequestOptions options;
    ResumeOptions resume;
    qint64 largestRequest = 16LL * 1024 * 1024;
    double maxFetchedShare = 0.6;
    // Slow mirrors: each answer (the index, every range) must keep this rate, and the whole
    // assembly must end within timeLimit; either failure turns into the fallback.
    std::optional<MinimumRate> minimumRate = MinimumRate{};
    std::optional<std::chrono::milliseconds> timeLimit{};
    // Starts the write-back of each file assembled in the staging folder, and flushes it.
    transaction::DiskSync* disk = &transaction::systemDiskSync();
    // The streamed install: the image's files written as they arrive, in place of an image
    // stored, attached and copied. No share of the image is too much; a fresh install (no
    // installed bundle) fetches the files by streamRequests long requests, streamLanes at once
    // (a lane that ends its request takes the next, so that the lanes end about together), the
    // bytes between files dropped; and a failure of the mirror or of the disk ends the assembly
    // as it is (see StreamFailure) rather than in a fallback, which would fetch the same bytes
    // from the same mirror onto the same disk.
    bool streamed = false;
    int streamLanes = 2;
    int streamRequests = 4;
    // The staging folder an interrupted run left (transaction::stagingFolderKeepingLeftover):
    // every file of the new bundle it holds at its own path that hashes to the signed digest is
    // moved into the assembly instead of being fetched. It goes with the last reference to it.
    std::shared_ptr<transaction::StagingFolder> leftover{};
    // Asked whether what the assembly writes in the staging folder fits there.
    temp_folder::RoomQuery roomQuery = temp_folder::roomOf;
};

// A streamed assembly ended by the mirror (its answers broke beyond the resumes, it was too
// slow) or by the disk (a write failed, as when it is full): the text says which and why. The
// folder is removed, as after a fallback.
class StreamFailure : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

struct DeltaCallbacks {
    std::function<void(qint64 toFetch, qint64 imageSize)> onNeeded;
    std::function<void(qint64 fetched, qint64 toFetch)> onProgress;
    std::function<void(bool waiting)> onResuming;
};

struct AssembledUpdate {
    QString folder;  // holds the bundle folder
    // The staging folder it was assembled in, with the digests of what was written; nothing when
    // it was assembled in `folder`.
    std::optional<transaction::StagedAssembly> staged;
    qint64 toFetch = 0;
    qint64 reusedFiles = 0;
    qint64 fetchedFiles = 0;
};

QCoro::Task<AssembledUpdate> assembleUpdate(DeltaRequest request, DeltaCallbacks callbacks);

}  // namespace qm::delta
