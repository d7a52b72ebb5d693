#include "delta_update/delta_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentMap>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "codesign/signed_files.h"
#include "codesign/signed_listing.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "delta_update/assembly_folder.h"
#include "delta_update/fetch_plan.h"
#include "delta_update/image_index.h"
#include "delta_update/range_fetch.h"
#include "delta_update/sha256_stream.h"
#include "install_transaction/tree_removal.h"

#include <qcoro/qcorofuture.h>

namespace qm::delta {
namespace {

// A signature file beyond this is refused by every verification anyway.
constexpr qint64 kMaxSignatureSize = codesign::maxSignatureFileSize;
constexpr qint64 kReportEvery = 256 * 1024;

// An exception of a caller's callback, carried past the fallback unchanged.
struct CallbackFailed {
    std::exception_ptr failure;
};

template <typename Callback, typename... Arguments>
void tell(const Callback& callback, Arguments... arguments) {
    if (!callback) {
        return;
    }
    try {
        callback(arguments...);
    } catch (...) {
        throw CallbackFailed{std::current_exception()};
    }
}

[[noreturn]] void fallBack(const QString& why) {
    throw DeltaFallback(why);
}

QString megabytes(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

QCoro::Task<QByteArray> fetchIndex(SignedIndexRef ref, RequestOptions options) {
    if (ref.size > maxIndexSize) {
        fallBack(
            QStringLiteral("the index is %1 bytes, more than %2").arg(ref.size).arg(maxIndexSize));
    }
    const QUrl url(ref.url);
    if (url.scheme() != u"https" && url.scheme() != u"http") {
        fallBack(QStringLiteral("the index's URL is not an http or https URL"));
    }
    // Never more than its signed size is held.
    const HttpResponse response = co_await httpClient().get(url, options, ref.size);
    const QByteArray& body = response.body;
    if (body.size() != ref.size ||
        QCryptographicHash::hash(body, QCryptographicHash::Sha256) != ref.sha256) {
        fallBack(QStringLiteral("the index does not match its signed size and digest"));
    }
    co_return body;
}

QCoro::Task<QByteArray> fetchSignature(RangeFetcher& fetcher, IndexedRange range) {
    if (range.size > kMaxSignatureSize) {
        fallBack(QStringLiteral("the indexed signature is %1 bytes").arg(range.size));
    }
    QByteArray bytes;
    bytes.reserve(range.size);
    co_await fetcher.fetch(range.offset, range.offset + range.size - 1,
                           [&bytes](const char* data, qint64 size) { bytes.append(data, size); });
    Sha256Stream hash;
    hash.add(bytes.constData(), bytes.size());
    if (hash.finishHex() != range.sha256) {
        fallBack(QStringLiteral("the fetched signature does not hash to its indexed digest"));
    }
    co_return bytes;
}

// The new bundle's entries, each of its files with its indexed bytes.
struct NewBundle {
    std::vector<codesign::ManifestEntry> entries;
    std::map<std::string, IndexedRange> fileData;  // by path
};

NewBundle openNewBundle(const QByteArray& signature, const ImageIndex& index,
                        const codesign::PublicKey& key) {
    NewBundle bundle;
    try {
        bundle.entries = codesign::openSignedListing(signature, key);
    } catch (const codesign::SignatureError& error) {
        fallBack(QStringLiteral("the new bundle's signature is refused: %1").arg(error.text()));
    }
    std::map<std::string, const IndexedFile*> indexed;
    for (const IndexedFile& file : index.files) {
        indexed.emplace(file.path, &file);
    }
    size_t files = 0;
    for (const codesign::ManifestEntry& entry : bundle.entries) {
        if (entry.kind != codesign::EntryKind::File) {
            continue;
        }
        ++files;
        const auto found = indexed.find(entry.path);
        if (found == indexed.end() || found->second->data.sha256 != entry.sha256 ||
            found->second->mode != entry.mode) {
            fallBack(QStringLiteral("the index does not list %1 as the signature does")
                         .arg(QString::fromStdString(entry.path).left(200)));
        }
        bundle.fileData.emplace(entry.path, found->second->data);
    }
    if (files != index.files.size()) {
        fallBack(QStringLiteral("the index lists files the signature does not"));
    }
    return bundle;
}

// The installed bundle, open, and where each of its signed digests can be found in it.
struct InstalledFiles {
    int rootFd = -1;
    std::map<std::string, std::string> pathOfDigest;

    InstalledFiles() = default;
    InstalledFiles(const InstalledFiles&) = delete;
    InstalledFiles& operator=(const InstalledFiles&) = delete;
    ~InstalledFiles() {
        if (rootFd >= 0) {
            ::close(rootFd);
        }
    }
};

QByteArray readSignatureAt(int rootFd) {
    const int fd = ::openat(rootFd, signaturePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fallBack(QStringLiteral("the installed bundle has no readable signature"));
    }
    QFile file;
    QByteArray bytes;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        bytes = file.read(kMaxSignatureSize + 1);
    } else {
        ::close(fd);
    }
    if (bytes.isEmpty() || bytes.size() > kMaxSignatureSize) {
        fallBack(QStringLiteral("the installed bundle's signature cannot be read"));
    }
    return bytes;
}

void openInstalled(const QString& bundle, const codesign::PublicKey& key,
                   InstalledFiles& installed) {
    installed.rootFd = ::open(QFile::encodeName(bundle).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (installed.rootFd < 0) {
        fallBack(QStringLiteral("no installed bundle to update"));
    }
    std::vector<codesign::ManifestEntry> entries;
    try {
        entries = codesign::openSignedListing(readSignatureAt(installed.rootFd), key);
    } catch (const codesign::SignatureError& error) {
        fallBack(QStringLiteral("the installed bundle does not verify: %1").arg(error.text()));
    }
    for (const codesign::ManifestEntry& entry : entries) {
        if (entry.kind == codesign::EntryKind::File) {
            installed.pathOfDigest.emplace(entry.sha256, entry.path);
        }
    }
}

// Writes the bytes of one request into the files its pieces belong to, skipping the gaps between
// them; a file is checked against its digest as soon as its last byte is written.
class RequestWriter {
public:
    RequestWriter(AssemblyFolder& folder, const FetchPlan& plan, const FetchRequest& request,
                  std::map<size_t, std::unique_ptr<AssemblyFolder::FileWriter>>& open,
                  std::map<size_t, qint64>& left)
        : folder_(folder),
          plan_(plan),
          request_(request),
          open_(open),
          left_(left),
          position_(request.first),
          piece_(request.firstPiece) {}

    void write(const char* data, qint64 size) {
        while (size > 0) {
            if (piece_ >= request_.endPiece) {
                return;  // bytes after the last piece of a request cannot occur: last is its end
            }
            const FetchPiece& piece = plan_.pieces[piece_];
            if (position_ < piece.imageOffset) {
                const qint64 gap = std::min(size, piece.imageOffset - position_);
                data += gap;
                size -= gap;
                position_ += gap;
                continue;
            }
            const qint64 inPiece = std::min(size, piece.imageOffset + piece.length - position_);
            writerFor(piece.file).write(data, inPiece);
            data += inPiece;
            size -= inPiece;
            position_ += inPiece;
            if ((left_[piece.file] -= inPiece) == 0) {
                open_.at(piece.file)->finish();
                open_.erase(piece.file);
            }
            if (position_ == piece.imageOffset + piece.length) {
                ++piece_;
            }
        }
    }

private:
    AssemblyFolder::FileWriter& writerFor(size_t file) {
        auto found = open_.find(file);
        if (found == open_.end()) {
            found = open_
                        .emplace(file, std::make_unique<AssemblyFolder::FileWriter>(
                                           folder_, *plan_.files[file].entry))
                        .first;
        }
        return *found->second;
    }

    AssemblyFolder& folder_;
    const FetchPlan& plan_;
    const FetchRequest& request_;
    std::map<size_t, std::unique_ptr<AssemblyFolder::FileWriter>>& open_;
    std::map<size_t, qint64>& left_;
    qint64 position_;
    size_t piece_;
};

// One installed file to copy into the assembly, and how that went.
struct ReuseJob {
    const codesign::ManifestEntry* entry = nullptr;
    const std::string* installedPath = nullptr;
    qint64 size = 0;
    bool reused = false;
    std::exception_ptr failure;
};

struct WaitForWorkers {
    QFuture<void>& work;
    ~WaitForWorkers() {
        work.cancel();
        work.waitForFinished();
    }
};

// The bytes fetched so far of all there is to fetch, told to the caller as they come.
struct FetchProgress {
    qint64 fetched = 0;
    qint64 reported = 0;
    qint64 total = 0;
    std::function<void(qint64, qint64)> onProgress;
};

// Fetches every file of plan into the folder by the given requests.
QCoro::Task<> fetchFiles(RangeFetcher& fetcher, AssemblyFolder& folder, const FetchPlan& plan,
                         const FetchRequests& requests, FetchProgress& progress) {
    std::map<size_t, std::unique_ptr<AssemblyFolder::FileWriter>> open;
    std::map<size_t, qint64> left;
    for (size_t i = 0; i < plan.files.size(); ++i) {
        left[i] = plan.files[i].size;
    }
    for (const FetchRequest& range : requests.list) {
        RequestWriter writer(folder, plan, range, open, left);
        co_await fetcher.fetch(range.first, range.last, [&](const char* data, qint64 size) {
            writer.write(data, size);
            progress.fetched += size;
            // About as often as the image download reports its pieces, and never the end: the
            // caller reports that once the bundle is complete.
            if (progress.fetched < progress.total &&
                progress.fetched - progress.reported >= kReportEvery) {
                progress.reported = progress.fetched;
                tell(progress.onProgress, progress.fetched, progress.total);
            }
        });
    }
    if (!open.empty()) {
        fallBack(QStringLiteral("the fetched ranges left a file incomplete"));
    }
}

QCoro::Task<AssembledUpdate> assemble(DeltaRequest request, DeltaCallbacks callbacks) {
    if (!request.image.index) {
        fallBack(request.image.indexRefusal.isEmpty()
                     ? QStringLiteral("the release publishes no index for its image")
                     : request.image.indexRefusal);
    }
    const QByteArray indexJson = co_await fetchIndex(*request.image.index, request.options);
    ImageIndex index;
    try {
        index = parseImageIndex(indexJson, request.image.size);
    } catch (const ImageIndexRefused& refusal) {
        fallBack(refusal.text());
    }
    if (index.bundle != u"Quillmere.app") {
        fallBack(
            QStringLiteral("the index describes the bundle \"%1\"").arg(index.bundle.left(100)));
    }
    RangeFetcher fetcher(QUrl(request.image.url), request.image.size, request.options,
                         request.resume);
    fetcher.setResumingCallback(
        [&callbacks](bool waiting) { tell(callbacks.onResuming, waiting); });
    const QByteArray signature = co_await fetchSignature(fetcher, index.signature);
    const NewBundle bundle = openNewBundle(signature, index, request.trustedKey);
    crash::addBreadcrumb(breadcrumbs::updateIndexFetched(static_cast<qint64>(index.files.size())));

    InstalledFiles installed;
    openInstalled(request.installedBundle, request.trustedKey, installed);

    // Before anything is copied: even reusing every candidate would leave too much to fetch.
    FetchPlan plan(bundle.entries, bundle.fileData);
    const auto tooMuch = [&](qint64 toFetch) {
        return static_cast<double>(toFetch) >
               request.maxFetchedShare * static_cast<double>(request.image.size);
    };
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
        if (const qint64 toFetch = bestCase.requests(request.largestRequest).bytes;
            tooMuch(toFetch)) {
            refuseTooMuch(toFetch);
        }
    }

    AssemblyFolder folder(request.folder, index.bundle);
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
        return true;
    });
    QFuture<void> reuse = QtConcurrent::map(jobs, [&folder, &installed](ReuseJob& job) {
        try {
            job.reused = folder.reuse(installed.rootFd, *job.installedPath, *job.entry, job.size);
        } catch (...) {
            job.failure = std::current_exception();
        }
    });
    // Whatever ends this scope, no worker may still use the folder.
    const WaitForWorkers waitForWorkers{reuse};

    const FetchRequests first = missing.requests(request.largestRequest);
    crash::addBreadcrumb(
        breadcrumbs::updateBytesToFetch(megabytes(first.bytes), megabytes(request.image.size)));
    tell(callbacks.onNeeded, first.bytes, request.image.size);
    FetchProgress progress{0, 0, first.bytes, callbacks.onProgress};
    co_await fetchFiles(fetcher, folder, missing, first, progress);

    co_await reuse;
    FetchPlan notReused = plan;
    std::set<const codesign::ManifestEntry*> failedReuse;
    qint64 reused = 0;
    qint64 reusedBytes = 0;
    for (const ReuseJob& job : jobs) {
        if (job.failure) {
            std::rethrow_exception(job.failure);
        }
        if (job.reused) {
            ++reused;
            reusedBytes += job.size;
        } else {
            failedReuse.insert(job.entry);
        }
    }
    crash::addBreadcrumb(breadcrumbs::updateFilesReused(reused, megabytes(reusedBytes)));
    qint64 fetchedFiles = static_cast<qint64>(missing.files.size());
    if (!failedReuse.empty()) {
        // Installed files that no longer hash as their signature says are fetched as well.
        notReused.keepOnly(
            [&](const codesign::ManifestEntry& entry) { return failedReuse.contains(&entry); });
        const FetchRequests more = notReused.requests(request.largestRequest);
        progress.total += more.bytes;
        if (tooMuch(progress.total)) {
            refuseTooMuch(progress.total);
        }
        crash::addBreadcrumb(breadcrumbs::updateBytesToFetch(megabytes(progress.total),
                                                             megabytes(request.image.size)));
        co_await fetchFiles(fetcher, folder, notReused, more, progress);
        fetchedFiles += static_cast<qint64>(notReused.files.size());
    }
    folder.finish(bundle.entries, signature, signaturePath);
    crash::addBreadcrumb(breadcrumbs::updateAssembledAt(request.folder));
    co_return AssembledUpdate{request.folder, progress.total, reused, fetchedFiles};
}

void removeQuietly(const QString& folder) {
    const std::string native = QFile::encodeName(folder).toStdString();
    try {
        transaction::removeTreeAt(AT_FDCWD, native, native);
    } catch (const std::exception&) {
        // Left inside the download folder, which the clean-up removes.
    }
}

}  // namespace

QCoro::Task<AssembledUpdate> assembleUpdate(DeltaRequest request, DeltaCallbacks callbacks) {
    const QString folder = request.folder;
    // Quitting mid-update (closing the window, a logout) leaves nothing assembled behind, as it
    // leaves no partial image.
    QObject quitGuard;
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, &quitGuard,
                         [folder] { removeQuietly(folder); });
    }
    std::exception_ptr failure;
    QString reason;
    try {
        co_return co_await assemble(std::move(request), std::move(callbacks));
    } catch (const CallbackFailed& callback) {
        failure = callback.failure;
    } catch (const DeltaFallback& fallback) {
        reason = fallback.text();
    } catch (const std::exception& error) {
        reason = QString::fromUtf8(error.what());
    } catch (...) {
        reason = QStringLiteral("an unknown failure");
    }
    removeQuietly(folder);
    if (failure) {
        std::rethrow_exception(failure);
    }
    throw DeltaFallback(reason);
}

}  // namespace qm::delta
