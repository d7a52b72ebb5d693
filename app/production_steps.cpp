/*
 * Binds the installer flow's steps to the real operations and lets them pass results along through
 * one shared slot. The lookup leaves the signed image there, the save path and the download read
 * it, and the download may leave an assembled bundle that the install then takes. The steps
 * therefore have to run in that order. The slot has no lock, because the flow calls its steps on
 * the UI thread.
 */
#include "production_steps.h"

#include <memory>
#include <optional>

#include "browser/browser.h"
#include "codesign/codesign.h"
#include "connectivity/connectivity.h"
#include "crash/installer_context.h"
#include "delta_update/update_or_download.h"
#include "download/download_staging.h"
#include "install/mount_and_install.h"
#include "install/running_check.h"
#include "install_transaction/install_transaction.h"
#include "release/release_lookup.h"
#include "settings.h"
#include "stream_install/stream_or_download.h"

namespace qm {
namespace {

// What the last lookup chose, for the download that follows it: the signed size and digest of
// the image (nothing when releases are not signed); and where an update by ranges or the
// streamed install put the new bundle together, for the install that follows the download.
struct ChosenRelease {
    std::optional<SignedImage> signedImage;
    // Decides the kind of install: when absent, the downloaded image is mounted instead.
    std::optional<delta::AssembledUpdate> assembledUpdate;
};
using ReleaseSlot = std::shared_ptr<ChosenRelease>;

// The slot is taken by value so that the coroutine's frame keeps it alive across the wait.
QCoro::Task<QString> fetchAndKeepSignedImage(ReleaseSlot slot) {
    // Cleared before the request, so a lookup that throws cannot leave an earlier release's size
    // and digest to be matched against another image.
    slot->signedImage.reset();
    const QString endpoint = QString::fromUtf8(settings::releaseEndpoint);
    const RequestOptions options;
    const ReleaseSigning signing;
    const ReleaseChoice choice = co_await fetchRelease(endpoint, options, signing);
    slot->signedImage = choice.signedImage;
    co_return choice.url;
}

// The signer is passed as a function, so it is looked up when the callee asks for it, not when
// this choice is built.
delta::UpdateChoice updateChoice() {
    return delta::UpdateChoice{
        .deltaUpdates = settings::deltaUpdates,
        .installedBundle = QString::fromUtf8(settings::applicationsDir) + u'/' +
                           QString::fromUtf8(transaction::bundleName),
        .trustedKey =
            [] {
                const InstallConfig config = InstallConfig::production();
                return codesign::trustedSigner(config.installerDir, config.trustAnchor);
            },
        .options = {},
        .resume = {},
        .applicationsDir = QString::fromUtf8(settings::applicationsDir),
    };
}

QCoro::Task<> downloadOrUpdate(QString url, QString savePath, screen::ProgressCallback onProgress,
                               screen::ResumingCallback onResuming, screen::NeededCallback onNeeded,
                               ReleaseSlot slot) {
    // Without this, a retry that downloads a whole image would still install the bundle assembled
    // by an earlier attempt.
    slot->assembledUpdate.reset();
    // Copied before the first suspension, so this transfer keeps its values even if the slot
    // changes meanwhile.
    const std::optional<SignedImage> signedImage = slot->signedImage;
    const delta::UpdateChoice choice = updateChoice();
    const std::function<void(const delta::AssembledUpdate&)> onAssembled =
        [slot](const delta::AssembledUpdate& update) { slot->assembledUpdate = update; };
    co_await stream::streamOrDownload(std::move(url), std::move(savePath), std::move(onProgress),
                                      std::move(onResuming), std::move(onNeeded), signedImage,
                                      choice, settings::streamingInstall, onAssembled);
}

}  // namespace

screen::InstallerSteps productionSteps() {
    // Each call makes its own slot; the steps below share ownership of it, so it lives as long as
    // any of them or a running download.
    const auto release = std::make_shared<ChosenRelease>();
    return screen::InstallerSteps{
        .isQMRunning = [] { return isQMRunning(); },
        .checkInternetConnection = [] { return checkInternetConnection(); },
        .fetchDownloadUrl = [release] { return fetchAndKeepSignedImage(release); },
        .getSavePath =
            [release](QString url) {
                // The signed size chooses a folder with room before the first byte.
                const std::optional<qint64> size =
                    release->signedImage ? std::optional<qint64>(release->signedImage->size)
                                         : std::nullopt;
                return getSavePath(std::move(url), size);
            },
        .download =
            [release](QString url, QString savePath, screen::ProgressCallback onProgress,
                      screen::ResumingCallback onResuming, screen::NeededCallback onNeeded) {
                return downloadOrUpdate(std::move(url), std::move(savePath), std::move(onProgress),
                                        std::move(onResuming), std::move(onNeeded), release);
            },
        .mountAndInstall =
            [release](QString imagePath) {
                // The image path goes unused in this branch, since an assembled update may have
                // left no image there.
                if (release->assembledUpdate) {
                    // Taken out of the slot: the install alone holds a staged update from here.
                    delta::AssembledUpdate update = std::move(*release->assembledUpdate);
                    // Moving the value out leaves the optional engaged, so without the reset a
                    // second install would enter this branch with a moved-from update. Resetting
                    // before the install also leaves the slot empty if the install throws.
                    release->assembledUpdate.reset();
                    installAssembled(update.folder, std::move(update.staged));
                } else {
                    mountAndInstall(imagePath);
                }
            },
        .openInBrowser = [](QString url) { return openInBrowser(std::move(url)); },
        .setupCrashContext = [] { crash::setupInstallerContext(); },
    };
}

}  // namespace qm
