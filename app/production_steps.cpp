#include "production_steps.h"

#include <memory>
#include <optional>

#include "crash/installer_context.h"
#include "utils/browser.h"
#include "utils/connectivity.h"
#include "utils/download.h"
#include "utils/download_staging.h"
#include "utils/mount_and_install.h"
#include "utils/release_lookup.h"
#include "utils/running_check.h"

namespace qm {
namespace {

// The signed size and digest of the image the last lookup chose, for the download that follows
// it; nothing when releases are not signed.
using SignedImageSlot = std::shared_ptr<std::optional<SignedImage>>;

QCoro::Task<QString> fetchAndKeepSignedImage(SignedImageSlot slot) {
    slot->reset();
    // Named arguments: GCC 12 may destroy a temporary passed to a coroutine twice.
    const QString endpoint = QString::fromUtf8(settings::releaseEndpoint);
    const RequestOptions options;
    const ReleaseSigning signing;
    const ReleaseChoice choice = co_await fetchRelease(endpoint, options, signing);
    *slot = choice.signedImage;
    co_return choice.url;
}

DownloadLimits limitsFor(const std::optional<SignedImage>& signedImage) {
    if (!signedImage) {
        return {};
    }
    return DownloadLimits{ExpectedContent{signedImage->size, signedImage->sha256}, MinimumRate{}};
}

QCoro::Task<> downloadWithLimits(QString url, QString savePath, screen::ProgressCallback onProgress,
                                 screen::ResumingCallback onResuming, SignedImageSlot slot) {
    // Named arguments: GCC 12 may destroy a temporary passed to a coroutine twice.
    const RequestOptions options;
    const ResumeOptions resume;
    const DownloadLimits limits = limitsFor(*slot);
    co_await downloadFile(std::move(url), std::move(savePath), std::move(onProgress), options,
                          resume, std::move(onResuming), limits);
}

}  // namespace

screen::InstallerSteps productionSteps() {
    const auto signedImage = std::make_shared<std::optional<SignedImage>>();
    return screen::InstallerSteps{
        .isQMRunning = [] { return isQMRunning(); },
        .checkInternetConnection = [] { return checkInternetConnection(); },
        .fetchDownloadUrl = [signedImage] { return fetchAndKeepSignedImage(signedImage); },
        .getSavePath = [](QString url) { return getSavePath(std::move(url)); },
        .download =
            [signedImage](QString url, QString savePath, screen::ProgressCallback onProgress,
                          screen::ResumingCallback onResuming) {
                return downloadWithLimits(std::move(url), std::move(savePath),
                                          std::move(onProgress), std::move(onResuming),
                                          signedImage);
            },
        .mountAndInstall = [](QString imagePath) { mountAndInstall(imagePath); },
        .openInBrowser = [](QString url) { return openInBrowser(std::move(url)); },
        .setupCrashContext = [] { crash::setupInstallerContext(); },
    };
}

}  // namespace qm
