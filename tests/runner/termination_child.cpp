// A child for the termination test: the installer's own program (runner::runInstaller, with its
// window and its handling of termination requests) showing the installer screen, whose steps skip
// the checks and the release lookup and download argv[1] into argv[2] with the installer's
// download. Prints "receiving" once the first piece is on disk.
#include <cstdio>
#include <stdexcept>

#include "app.h"
#include "download/download.h"
#include "run_installer.h"

namespace {

using qm::screen::NeededCallback;
using qm::screen::ProgressCallback;
using qm::screen::ResumingCallback;

QCoro::Task<> passes() {
    co_return;
}

QCoro::Task<QString> answer(QString text) {
    co_return text;
}

QCoro::Task<> downloadTellingTheFirstPiece(QString url, QString savePath,
                                           ProgressCallback onProgress, ResumingCallback onResuming,
                                           NeededCallback) {
    bool told = false;
    const qm::DownloadProgress progress = [&told, onProgress](qint64 received, qint64 total) {
        if (!told) {
            told = true;
            std::printf("receiving\n");
            std::fflush(stdout);
        }
        onProgress(received, total);
    };
    const qm::RequestOptions options;
    const qm::ResumeOptions resume;
    co_await qm::downloadFile(std::move(url), std::move(savePath), progress, options, resume,
                              std::move(onResuming));
}

qm::screen::InstallerSteps stepsFor(const QString& url, const QString& savePath) {
    return qm::screen::InstallerSteps{
        .isQMRunning = [] { return false; },
        .checkInternetConnection = [] { return passes(); },
        .fetchDownloadUrl = [url] { return answer(url); },
        .getSavePath = [savePath](QString) { return answer(savePath); },
        .download = downloadTellingTheFirstPiece,
        .mountAndInstall =
            [](QString) { throw std::runtime_error("the termination test never installs"); },
        .openInBrowser = [](QString) { return passes(); },
        .setupCrashContext = [] {},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[1]);
    const QString savePath = QString::fromLocal8Bit(argv[2]);
    return qm::runner::runInstaller(argc, argv, {},
                                    [url, savePath](const qm::runner::AttachContent& attach) {
                                        attach(new qm::App(stepsFor(url, savePath)));
                                    });
}
