// Assembling an update, step by step, and the fallback policy: any failure of a step but a
// caller's callback or a quit becomes a DeltaFallback, and the assembly folder is removed.
#include "delta_update/delta_update.h"

#include <fcntl.h>

#include <QFile>
#include <exception>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "delta_update/assembly_folder.h"
#include "delta_update/fetch_plan.h"
#include "delta_update/fetched_files.h"
#include "delta_update/installed_bundle.h"
#include "delta_update/leftover_files.h"
#include "delta_update/new_bundle.h"
#include "delta_update/range_fetch.h"
#include "delta_update/reuse_jobs.h"
#include "delta_update/staging_room.h"
#include "delta_update/update_fallback.h"
#include "delta_update/update_threads.h"
#include "download/download_file.h"
#include "install_transaction/disk_sync.h"
#include "install_transaction/install_transaction.h"
#include "install_transaction/tree_removal.h"
#include "release_format/image_index.h"

#include <qcoro/qcorofuture.h>
#include <QtConcurrent/QtConcurrentRun>

namespace qm::delta {
namespace {

QString megabytes(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

QCoro::Task<AssembledUpdate> assemble(DeltaRequest request, DeltaCallbacks callbacks,
                                      std::shared_ptr<UpdateThreads> threads) {
    if (!request.image.index) {
        fallBack(request.image.indexRefusal.isEmpty()
                     ? QStringLiteral("the release publishes no index for its image")
                     : request.image.indexRefusal);
    }
    SlowMirrorGuard guard{request.minimumRate, std::nullopt};
    if (request.timeLimit) {
        guard.deadline = std::chrono::steady_clock::now() + *request.timeLimit;
    }
    const QByteArray indexJson = co_await fetchIndex(*request.image.index, request.options, guard);
    threads->throwIfStopped();
    ImageIndex index;
    try {
        index = parseImageIndex(indexJson, request.image.size);
    } catch (const ImageIndexRefused& refusal) {
        fallBack(refusal.text());
    }
    if (index.bundle != QString::fromUtf8(transaction::bundleName)) {
        fallBack(
            QStringLiteral("the index describes the bundle \"%1\"").arg(index.bundle.left(100)));
    }
    RangeFetcher fetcher(QUrl(request.image.url), request.image.size, request.options,
                         request.resume, guard, threads);
    fetcher.setResumingCallback(
        [&callbacks](bool waiting) { tell(callbacks.onResuming, waiting); });
    const QByteArray signature = co_await fetchSignature(fetcher, index.signature);
    const NewBundle bundle = openNewBundle(signature, index, request.trustedKey);
    // A streamed fresh install has no installed bundle to reuse files of; its steps are told as
    // the image's, an update's as the update's.
    const bool reusesInstalled = !request.streamed || !request.installedBundle.isEmpty();
    const auto fileCount = static_cast<qint64>(index.files.size());
    crash::addBreadcrumb(reusesInstalled ? breadcrumbs::updateIndexFetched(fileCount)
                                         : breadcrumbs::streamIndexFetched(fileCount));
    InstalledFiles installed;
    if (reusesInstalled) {
        openInstalled(request.installedBundle, request.trustedKey, installed);
    }

    // Before anything is copied: even reusing every candidate would leave too much to fetch.
    FetchPlan plan(bundle.entries, bundle.fileData);
    const auto tooMuch = [&](qint64 toFetch) {
        return !request.streamed &&
               static_cast<double>(toFetch) >
                   request.maxFetchedShare * static_cast<double>(request.image.size);
    };
    // What an interrupted run left; looked for on a worker thread, as it opens every file.
    auto leftover = std::make_shared<LeftoverFiles>();
    if (request.leftover) {
        const int leftoverFd = request.leftover->fd();
        QFuture<std::shared_ptr<LeftoverFiles>> looking = QtConcurrent::run([&] {
            return std::make_shared<LeftoverFiles>(
                findLeftoverFiles(leftoverFd, index.bundle, bundle.entries, bundle.fileData));
        });
        leftover = co_await looking;
        threads->throwIfStopped();
    }
    // A fresh install fetches nearly the whole image, in a few long requests; what reuses files
    // asks only for the rest, file by file.
    const bool perFile =
        reusesInstalled || !leftover->candidates.empty() || !leftover->partial.empty();
    const auto requestsFor = [&](FetchPlan& files) {
        return perFile ? files.requests(request.largestRequest)
                       : files.streamRequests(request.streamRequests);
    };
    const int lanes = perFile ? parallelRanges : request.streamLanes;
    const auto refuseTooMuch = [&](qint64 toFetch) {
        fallBack(QStringLiteral("%1 of the image's %2 would be fetched, more than %3 %")
                     .arg(megabytes(toFetch), megabytes(request.image.size))
                     .arg(qRound(request.maxFetchedShare * 100)));
    };
    {
        FetchPlan bestCase = plan;
        bestCase.keepOnly([&](const codesign::ManifestEntry& entry) {
            return !installed.pathOfDigest.contains(entry.sha256);
        });
        if (const qint64 toFetch = requestsFor(bestCase).bytes; tooMuch(toFetch)) {
            refuseTooMuch(toFetch);
        }
    }

    // The files not moved in from a leftover are written beside the installed application:
    // they must fit before the first one is fetched.
    if (request.staging) {
        qint64 toWrite = 0;
        for (const PlannedFile& file : plan.files) {
            if (!leftover->candidates.contains(file.entry->path)) {
                toWrite += file.size;
            }
        }
        requireRoomForAssembly(request.folder, toWrite, request.roomQuery);
    }

    // After a quit the folder is gone and must stay so.
    threads->throwIfStopped();
    std::optional<AssemblyFolder> assembly;
    if (request.staging) {
        // Each file's write-back starts as soon as it is complete: the install flushes them.
        assembly.emplace(request.staging->fd(), index.bundle,
                         [disk = request.disk](int fd) { disk->startWriteBack(fd); });
    } else {
        assembly.emplace(request.folder, index.bundle);
    }
    AssemblyFolder& folder = *assembly;
    folder.createFolders(bundle.entries);

    // The installed files are copied and hashed on worker threads while the files no installed
    // one has are fetched: the disk and the CPU work while the line does, and the screen stays
    // responsive.
    std::vector<ReuseJob> jobs;
    FetchPlan missing = plan;
    missing.keepOnly([&](const codesign::ManifestEntry& entry) {
        const qint64 size = bundle.fileData.at(entry.path).size;
        if (size == 0) {
            AssemblyFolder::FileWriter empty(folder, entry);
            empty.finish();
            return false;
        }
        const auto candidate = installed.pathOfDigest.find(entry.sha256);
        if (candidate != installed.pathOfDigest.end()) {
            jobs.push_back(ReuseJob{&entry, &candidate->second, size, false, {}});
            return false;
        }
        if (leftover->candidates.contains(entry.path)) {
            jobs.push_back(ReuseJob{&entry, nullptr, size, false, {}});
            return false;
        }
        return true;
    });
    // The files an interrupted run had begun continue where it left them.
    for (PlannedFile& file : missing.files) {
        if (leftover->partial.contains(file.entry->path)) {
            file.done = folder.takePartial(leftover->root.get(), *file.entry, file.size);
        }
    }
    QFuture<void> reuse =
        startReuse(jobs, folder, installed, leftover->root.get(), threads->stopFlag());
    // Whatever ends this scope, no worker may still use the folder; a quit ends them first.
    const WaitForWorkers waitForWorkers{reuse};
    threads->watch(reuse);

    const FetchRequests first = requestsFor(missing);
    const auto bytesToFetch = [&](qint64 bytes) {
        return reusesInstalled ? breadcrumbs::updateBytesToFetch(megabytes(bytes),
                                                                 megabytes(request.image.size))
                               : breadcrumbs::streamBytesToFetch(megabytes(bytes),
                                                                 megabytes(request.image.size));
    };
    crash::addBreadcrumb(bytesToFetch(first.bytes));
    // What a fresh install streams is the image itself: its progress is the download's, with
    // nothing to tell apart from the image's size.
    if (reusesInstalled) {
        tell(callbacks.onNeeded, first.bytes, request.image.size);
    }
    FetchProgress progress{0, 0, first.bytes, callbacks.onProgress};
    co_await fetchFiles(fetcher, folder, missing, first, progress, lanes);

    co_await reuse;
    threads->throwIfStopped();
    FetchPlan notReused = plan;
    std::set<const codesign::ManifestEntry*> failedReuse;
    qint64 reused = 0;
    qint64 reusedBytes = 0;
    qint64 resumed = 0;
    qint64 resumedBytes = 0;
    for (const ReuseJob& job : jobs) {
        if (job.failure) {
            std::rethrow_exception(job.failure);
        }
        if (!job.reused) {
            failedReuse.insert(job.entry);
        } else if (job.installedPath != nullptr) {
            ++reused;
            reusedBytes += job.size;
        } else {
            ++resumed;
            resumedBytes += job.size;
        }
    }
    if (reusesInstalled) {
        crash::addBreadcrumb(breadcrumbs::updateFilesReused(reused, megabytes(reusedBytes)));
    }
    if (request.leftover) {
        crash::addBreadcrumb(
            breadcrumbs::filesKeptFromAnInterruptedRun(resumed, megabytes(resumedBytes)));
    }
    qint64 fetchedFiles = static_cast<qint64>(missing.files.size());
    if (!failedReuse.empty()) {
        // Installed files that no longer hash as their signature says are fetched as well.
        notReused.keepOnly(
            [&](const codesign::ManifestEntry& entry) { return failedReuse.contains(&entry); });
        const FetchRequests more = requestsFor(notReused);
        progress.total += more.bytes;
        if (tooMuch(progress.total)) {
            refuseTooMuch(progress.total);
        }
        crash::addBreadcrumb(bytesToFetch(progress.total));
        co_await fetchFiles(fetcher, folder, notReused, more, progress, lanes);
        fetchedFiles += static_cast<qint64>(notReused.files.size());
    }
    folder.finish(bundle.entries, signature, signaturePath);
    crash::addBreadcrumb(reusesInstalled ? breadcrumbs::updateAssembledAt(request.folder)
                                         : breadcrumbs::imageStreamedInto(request.folder));
    std::optional<transaction::StagedAssembly> staged;
    if (request.staging) {
        // Nothing more is written into it: the disk flushes it while the install checks it.
        request.staging->startFlush(*request.disk);
        staged = transaction::StagedAssembly{request.staging, folder.writtenDigests()};
    }
    co_return AssembledUpdate{request.folder, std::move(staged), progress.total, reused,
                              fetchedFiles};
}

void removeQuietly(const QString& folder) {
    const std::string native = QFile::encodeName(folder).toStdString();
    try {
        transaction::removeTreeAt(AT_FDCWD, native, native);
    } catch (const std::exception&) {
        // Left inside the download folder, which the clean-up removes.
    }
}

void removeStagingQuietly(transaction::StagingFolder& staging) {
    try {
        staging.remove();
    } catch (const std::exception&) {
        // A leftover that the next run removes.
    }
}

}  // namespace

// The detail of a network error's text, after its marker line.
QString detailOf(const HttpClientError& error) {
    const QString text = error.text();
    const QString marker = QString::fromUtf8(networkErrorMarker);
    return text.startsWith(marker) ? text.mid(marker.size()).trimmed() : text;
}

QCoro::Task<AssembledUpdate> assembleUpdate(DeltaRequest request, DeltaCallbacks callbacks) {
    const bool streamed = request.streamed;
    const QString folder = request.folder;
    const std::shared_ptr<transaction::StagingFolder> staging = request.staging;
    // Once, by a failure or by the quit, whichever comes first.
    const auto removed = std::make_shared<bool>(false);
    const auto removeAssembly = [folder, staging, removed] {
        if (std::exchange(*removed, true)) {
            return;
        }
        if (staging) {
            removeStagingQuietly(*staging);
        } else {
            removeQuietly(folder);
        }
    };
    // Quitting mid-update (closing the window, a logout) leaves nothing assembled behind, as it
    // leaves no partial image. The event loop has ended: the coroutine will not run again to
    // stop its lanes and workers, so the quit ends them here, before the folder goes.
    const auto threads = std::make_shared<UpdateThreads>();
    const DownloadQuitGuard quitGuard([threads, removeAssembly] {
        threads->stop();
        removeAssembly();
    });
    std::exception_ptr failure;
    QString reason;
    try {
        co_return co_await assemble(std::move(request), std::move(callbacks), threads);
    } catch (const CallbackFailed& callback) {
        failure = callback.failure;
    } catch (const DeltaFallback& fallback) {
        reason = fallback.text();
    } catch (const RangeRefused& refused) {
        // The host's answer is no range of this image: the image itself may still be read.
        reason = refused.text();
    } catch (const HttpClientError& error) {
        if (streamed) {
            failure = std::make_exception_ptr(StreamFailure(detailOf(error)));
        } else {
            reason = error.text();
        }
    } catch (const AssemblyDiskError& error) {
        if (streamed) {
            failure =
                std::make_exception_ptr(StreamFailure(QStringLiteral("Error: ") + error.text()));
        } else {
            reason = error.text();
        }
    } catch (const std::exception& error) {
        reason = QString::fromUtf8(error.what());
    } catch (...) {
        reason = QStringLiteral("an unknown failure");
    }
    removeAssembly();
    // Whatever a step made of it, a stopped update is no reason for the full image.
    threads->throwIfStopped();
    if (failure) {
        std::rethrow_exception(failure);
    }
    throw DeltaFallback(reason);
}

}  // namespace qm::delta
