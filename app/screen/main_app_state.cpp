/*
 * Drives the installation as one coroutine and records its course in the fields the screen draws.
 * _startDownload awaits the steps in order: connection, URL, save path, download. Callbacks handed
 * to the download feed progress back through setState. With a known total the install runs inside
 * the last progress callback; without one it runs after the download has returned. Failures of
 * either kind meet in _startDownload's catch blocks, which reset the fields, report the error and
 * open a dialog whose Retry button leads back to _handleInstallation.
 */
#include "screen/main_app_state.h"

#include <QFile>
#include <QPointer>

#include "base/errors.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"
#include "crash/unhandled.h"
#include "screen/main_app.h"
#include "settings.h"

namespace qm::screen {
namespace {

QString textOf(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

}  // namespace

QString manualDownloadPageUrl() {
    return QStringLiteral("https://") + QString::fromUtf8(settings::webHost) +
           QStringLiteral("/download");
}

MainAppState::MainAppState(InstallerSteps steps, MainApp* screen)
    : QObject(screen), _steps(std::move(steps)), _screen(screen) {
    // Done before the flow can start, so that errors reported from it already carry the crash
    // context.
    _setupSentry();
    const QPointer<MainAppState> self(this);
    // The flow is only registered here, not started: the screen is still inside its own
    // constructor and has not stored its pointer to this state yet.
    _screen->addPostFrameCallback([self] {
        if (self) {
            self->_handleInstallation();
        }
    });
}

void MainAppState::_setupSentry() {
    _steps.setupCrashContext();
}

void MainAppState::setState(const std::function<void(MainAppFields&)>& change) {
    change(_fields);
    // Emitted after the change, so a listener that reads fields() sees the new values.
    Q_EMIT redrawRequested();
}

void MainAppState::_handleInstallation() {
    if (_attemptRunning) {
        return;
    }
    // A throw from this check does not pass through _startDownload and opens no error dialog; it
    // reaches runReportingErrors, through which both the post-frame callback and the Retry button
    // call this method. No attempt is marked as running by then.
    if (_steps.isQMRunning()) {
        _showRunningDialog();
        return;
    }
    crash::runDetached(_startDownload());
}

QCoro::Task<> MainAppState::_startDownload() {
    // The screen may go away while a step is awaited; nothing is touched after that.
    const QPointer<MainAppState> self(this);
    // QCoro runs a task at once up to its first suspension, so the flag is set before control
    // returns to _handleInstallation's caller, and a second call in the meantime is turned away.
    _attemptRunning = true;
    try {
        co_await _steps.checkInternetConnection();
        if (!self) {
            co_return;
        }
        const QString url = co_await _steps.fetchDownloadUrl();
        if (!self) {
            co_return;
        }
        setState([&](MainAppFields& fields) { fields._downloadUrl = url; });

        const QString savePath = co_await _steps.getSavePath(url);
        if (!self) {
            co_return;
        }
        // The installation normally runs inside the final progress callback.
        const ProgressCallback onProgress = _progressCallbackFor(savePath);
        const ResumingCallback onResuming = _resumingCallback();
        const NeededCallback onNeeded = _neededCallback();
        // These members outlive an attempt. Resetting them before the download starts keeps a
        // retry from showing the previous attempt's full size, speed or elapsed time.
        _fullSizeOfUpdate.reset();
        _transferRate.clear();
        _downloadClock.start();
        // A fresh detail has no speed, so the line stays empty until the transfer has been
        // measured.
        setState([](MainAppFields& fields) { fields._downloadDetail = DownloadDetail{}; });
        co_await _steps.download(url, savePath, onProgress, onResuming, onNeeded);
        if (!self) {
            co_return;
        }
        // Tells the two install paths apart: a report with a positive total has cleared this field
        // and the final one has already installed, so a value here means that the installation is
        // still due.
        if (_fields._bytesOfUnknownTotal) {
            _installAfterUnknownTotal(savePath);
        }
        _attemptRunning = false;
    } catch (const std::exception& error) {
        if (!self) {
            co_return;
        }
        // Must come before the error handling, whose dialog can offer a Retry that is ignored
        // while an attempt counts as running.
        _attemptRunning = false;
        _handleDownloadError(error);
    } catch (...) {
        if (!self) {
            co_return;
        }
        _attemptRunning = false;
        // The handler takes a std::exception, so anything else is replaced by an error with a
        // fixed text.
        _handleDownloadError(
            Error(QStringLiteral("The installation failed with an unknown error")));
    }
}

ProgressCallback MainAppState::_progressCallbackFor(const QString& savePath) {
    const QPointer<MainAppState> self(this);
    // Holds a guarded pointer and its own copy of the path, as the download may still call it
    // after the screen has gone. The other two callbacks guard themselves in the same way.
    return [self, savePath](qint64 received, qint64 total) {
        if (self) {
            self->_updateDownloadProgress(received, total, savePath);
        }
    };
}

ResumingCallback MainAppState::_resumingCallback() {
    const QPointer<MainAppState> self(this);
    return [self](bool waiting) {
        if (self) {
            self->_updateResuming(waiting);
        }
    };
}

NeededCallback MainAppState::_neededCallback() {
    const QPointer<MainAppState> self(this);
    // The needed amount is not stored, because it arrives again as the total of the progress
    // reports.
    return [self](qint64 /*needed*/, qint64 fullSize) {
        if (self) {
            self->_fullSizeOfUpdate = fullSize;
        }
    };
}

void MainAppState::_updateResuming(bool waiting) {
    setState([&](MainAppFields& fields) {
        // Starts from the current detail, so the amounts and speed survive the wait and only the
        // resuming mark changes.
        DownloadDetail detail = fields._downloadDetail.value_or(DownloadDetail{});
        detail.resuming = waiting;
        fields._downloadDetail = detail;
    });
}

void MainAppState::_updateDownloadProgress(qint64 received, qint64 total, const QString& savePath) {
    // The sample goes in first, so the speed read below takes this piece into account.
    _transferRate.add(received, std::chrono::milliseconds(_downloadClock.elapsed()));
    setState([&](MainAppFields& fields) {
        // The false clears the resuming mark: a piece that has arrived shows that the transfer is
        // moving again.
        fields._downloadDetail = DownloadDetail{received, total, _transferRate.bytesPerSecond(),
                                                false, _fullSizeOfUpdate};
    });
    if (total <= 0) {
        // No declared length: a share cannot be computed and received never equals the total,
        // so the amount is shown instead and the installation waits for the end of the body.
        setState([&](MainAppFields& fields) { fields._bytesOfUnknownTotal = received; });
        return;
    }
    setState([&](MainAppFields& fields) {
        // The total is positive here, so the division is defined: 75 of 300 bytes gives 0.25.
        // Clearing the other field switches the screen from the plain amount to the share.
        fields._downloadProgress = static_cast<double>(received) / static_cast<double>(total);
        fields._bytesOfUnknownTotal.reset();
    });
    if (received == total) {
        // The whole image is on disk: the download writes each piece before reporting it.
        crash::addBreadcrumb(breadcrumbs::downloadCompleted());
        // A throw from here leaves through the download, which deletes the file and wraps the
        // error before _startDownload catches it.
        _steps.mountAndInstall(savePath);
    }
}

void MainAppState::_installAfterUnknownTotal(const QString& savePath) {
    crash::addBreadcrumb(breadcrumbs::downloadCompleted());
    setState([](MainAppFields& fields) {
        // Full progress together with the cleared amount puts the screen in its installing look,
        // in which the detail line is empty.
        fields._downloadProgress = 1.0;
        fields._bytesOfUnknownTotal.reset();
    });
    // A failure here is treated as one inside the download, so that the dialogs classify it the
    // same way and a Retry downloads the image again.
    QString failure;
    try {
        _steps.mountAndInstall(savePath);
        return;
    } catch (const std::exception& error) {
        failure = textOf(error);
    } catch (...) {
        failure = QStringLiteral("The installation failed with an unknown error");
    }
    QFile::remove(savePath);
    // Thrown outside the catch blocks, after the image has been deleted, and caught by
    // _startDownload, which awaited the download.
    throw HttpClientError(QStringLiteral("Error: ") + failure);
}

void MainAppState::_handleDownloadError(const std::exception& error) {
    // Resets what belongs to the transfer but keeps _downloadUrl, so the manual download button
    // can still open the image found by the lookup.
    setState([](MainAppFields& fields) {
        fields._downloadProgress = 0.0;
        fields._bytesOfUnknownTotal.reset();
        fields._downloadDetail.reset();
    });
    crash::captureException(error);
    _showErrorDialog(error);
}

StatusLine MainAppState::_buildStatusText() const {
    return statusLineFor(_fields);
}

QString MainAppState::_buildDetailText() const {
    return detailLineFor(_fields);
}

ProgressBarLook MainAppState::_buildProgressBar() const {
    return progressBarLookFor(_fields._downloadProgress);
}

void MainAppState::_openManualDownload() {
    const QString url = _fields._downloadUrl.value_or(manualDownloadPageUrl());
    crash::runDetached(_steps.openInBrowser(url));
}

}  // namespace qm::screen
