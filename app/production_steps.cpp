#include "production_steps.h"

#include "crash/installer_context.h"
#include "utils/browser.h"
#include "utils/connectivity.h"
#include "utils/download.h"
#include "utils/download_staging.h"
#include "utils/mount_and_install.h"
#include "utils/release_lookup.h"
#include "utils/running_check.h"

namespace qm {

screen::InstallerSteps productionSteps() {
    return screen::InstallerSteps{
        .isQMRunning = [] { return isQMRunning(); },
        .checkInternetConnection = [] { return checkInternetConnection(); },
        .fetchDownloadUrl = [] { return fetchDownloadUrl(); },
        .getSavePath = [](QString url) { return getSavePath(std::move(url)); },
        .download =
            [](QString url, QString savePath, screen::ProgressCallback onProgress,
               screen::ResumingCallback onResuming) {
                return downloadFile(std::move(url), std::move(savePath), std::move(onProgress),
                                    RequestOptions{}, ResumeOptions{}, std::move(onResuming));
            },
        .mountAndInstall = [](QString imagePath) { mountAndInstall(imagePath); },
        .openInBrowser = [](QString url) { return openInBrowser(std::move(url)); },
        .setupCrashContext = [] { crash::setupInstallerContext(); },
    };
}

}  // namespace qm
