#include "production_steps.h"

#include <QFileInfo>
#include <QUuid>
#include <memory>
#include <optional>

#include "codesign/codesign.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "crash/installer_context.h"
#include "delta_update/delta_update.h"
#include "settings.h"
#include "utils/browser.h"
#include "utils/connectivity.h"
#include "utils/download.h"
#include "utils/download_staging.h"
#include "utils/mount_and_install.h"
#include "utils/release_lookup.h"
#include "utils/running_check.h"

namespace qm {
namespace {

// What the last lookup chose, for the download that follows it: the signed size and digest of
// the image (nothing when releases are not signed), and where an update by ranges put the new
// bundle together, for the install that follows the download.
struct ChosenRelease {
    std::optional<SignedImage> signedImage;
    std::optional<QString> assembledUpdate;
};
using ReleaseSlot = std::shared_ptr<ChosenRelease>;

QCoro::Task<QString> fetchAndKeepSignedImage(ReleaseSlot slot) {
    slot->signedImage.reset();
    // Named arguments: GCC 12 may destroy a temporary passed to a coroutine twice.
    const QString endpoint = QString::fromUtf8(settings::releaseEndpoint);
    const RequestOptions options;
    const ReleaseSigning signing;
    const ReleaseChoice choice = co_await fetchRelease(endpoint, options, signing);
    slot->signedImage = choice.signedImage;
    co_return choice.url;
}

DownloadLimits limitsFor(const std::optional<SignedImage>& signedImage) {
    if (!signedImage) {
        return {};
    }
    return DownloadLimits{ExpectedContent{signedImage->size, signedImage->sha256}, MinimumRate{}};
}

QString installedBundle() {
    return QString::fromUtf8(settings::applicationsDir) + QStringLiteral("/Quillmere.app");
}

// The new bundle put together from the installed one and ranges of the image; nothing when that
// cannot be done, which a breadcrumb then explains. A failure of a callback is passed on.
QCoro::Task<std::optional<delta::AssembledUpdate>> tryUpdateByRanges(
    SignedImage image, QString savePath, screen::ProgressCallback onProgress,
    screen::ResumingCallback onResuming, screen::NeededCallback onNeeded) {
    QString reason;
    try {
        const InstallConfig config = InstallConfig::production();
        // Inside the download folder, which the clean-up removes whatever happens.
        const QString folder = QFileInfo(savePath).path() + QStringLiteral("/update-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces);
        delta::DeltaRequest request{
            .image = std::move(image),
            .installedBundle = installedBundle(),
            .trustedKey = codesign::trustedSigner(config.installerDir, config.trustAnchor),
            .folder = folder,
            .options = {},
            .resume = {},
        };
        delta::DeltaCallbacks callbacks{std::move(onNeeded), std::move(onProgress),
                                        std::move(onResuming)};
        co_return co_await delta::assembleUpdate(std::move(request), std::move(callbacks));
    } catch (const delta::DeltaFallback& fallback) {
        reason = fallback.text();
    } catch (const codesign::SignatureError& error) {
        reason = error.text();
    }
    crash::addBreadcrumb(breadcrumbs::updateFallback(reason));
    co_return std::nullopt;
}

QCoro::Task<> downloadOrUpdate(QString url, QString savePath, screen::ProgressCallback onProgress,
                               screen::ResumingCallback onResuming, screen::NeededCallback onNeeded,
                               ReleaseSlot slot) {
    slot->assembledUpdate.reset();
    if (settings::deltaUpdates && slot->signedImage && QFileInfo::exists(installedBundle())) {
        const std::optional<delta::AssembledUpdate> update = co_await tryUpdateByRanges(
            *slot->signedImage, savePath, onProgress, onResuming, onNeeded);
        if (update) {
            slot->assembledUpdate = update->folder;
            // The last report: the screen installs from it, as after the last piece of an image.
            try {
                onProgress(update->toFetch, update->toFetch);
            } catch (const HttpClientError&) {
                throw;
            } catch (const std::exception& error) {
                throw HttpClientError(QStringLiteral("Error: ") + QString::fromUtf8(error.what()));
            }
            co_return;
        }
    }
    // Named arguments: GCC 12 may destroy a temporary passed to a coroutine twice.
    const RequestOptions options;
    const ResumeOptions resume;
    const DownloadLimits limits = limitsFor(slot->signedImage);
    co_await downloadFile(std::move(url), std::move(savePath), std::move(onProgress), options,
                          resume, std::move(onResuming), limits);
}

}  // namespace

screen::InstallerSteps productionSteps() {
    const auto release = std::make_shared<ChosenRelease>();
    return screen::InstallerSteps{
        .isQMRunning = [] { return isQMRunning(); },
        .checkInternetConnection = [] { return checkInternetConnection(); },
        .fetchDownloadUrl = [release] { return fetchAndKeepSignedImage(release); },
        .getSavePath = [](QString url) { return getSavePath(std::move(url)); },
        .download =
            [release](QString url, QString savePath, screen::ProgressCallback onProgress,
                      screen::ResumingCallback onResuming, screen::NeededCallback onNeeded) {
                return downloadOrUpdate(std::move(url), std::move(savePath), std::move(onProgress),
                                        std::move(onResuming), std::move(onNeeded), release);
            },
        .mountAndInstall =
            [release](QString imagePath) {
                if (release->assembledUpdate) {
                    installAssembled(*release->assembledUpdate);
                } else {
                    mountAndInstall(imagePath);
                }
            },
        .openInBrowser = [](QString url) { return openInBrowser(std::move(url)); },
        .setupCrashContext = [] { crash::setupInstallerContext(); },
    };
}

}  // namespace qm
