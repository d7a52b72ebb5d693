// The state of the installer screen, which also drives the whole installation.
//
// Contract
// - Creation hook (the constructor): fills the crash-report context, then registers a one-shot
//   callback with the screen that runs _handleInstallation() after the first frame is on screen.
// - Every change of the fields goes through setState(), which applies it at once and asks the
//   screen for a redraw; the screen rebuilds itself from fields() on the next turn of the loop.
// - One attempt at a time: _handleInstallation() starts an attempt only when none is running;
//   a new one starts only from the first frame or from the Retry button of an error dialog.
// - _startDownload() never fails: every failure of an attempt ends in _handleDownloadError()
//   (progress back to 0, the error reported, the error dialog).
// - A download that declares no total keeps the progress at 0 and shows the amount received;
//   once it has completed, the installation runs, and its failure is treated like one inside the
//   download (the image deleted, the error wrapped in HttpClientError).
// - All of it runs on the UI thread. The names with a leading underscore are the screen's own
//   operations; they are public so that the screen and tests can drive them.
#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <exception>
#include <functional>
#include <optional>

#include "screen/error_dialog_texts.h"
#include "screen/installer_steps.h"
#include "screen/main_app_fields.h"
#include "screen/progress_bar.h"
#include "screen/status_line.h"
#include "screen/transfer_rate.h"

namespace qm::screen {

class MainApp;

// The product's download page, opened by the manual download button before any lookup succeeded.
QString manualDownloadPageUrl();

class MainAppState : public QObject {
    Q_OBJECT

public:
    // screen hosts the dialogs and the post-frame callback; it owns this state.
    MainAppState(InstallerSteps steps, MainApp* screen);

    const MainAppFields& fields() const { return _fields; }
    bool isAttemptRunning() const { return _attemptRunning; }

    // The state-change call: applies change to the fields at once and schedules a redraw.
    void setState(const std::function<void(MainAppFields&)>& change);

    // The flow.
    void _handleInstallation();
    QCoro::Task<> _startDownload();
    void _updateDownloadProgress(qint64 received, qint64 total, const QString& savePath);
    // The download waits to resume a broken transfer (true) or is under way again (false).
    void _updateResuming(bool waiting);
    void _handleDownloadError(const std::exception& error);

    // The parts of the screen that depend on the fields.
    StatusLine _buildStatusText() const;
    // The detail line under the status text; empty outside the downloading look.
    QString _buildDetailText() const;
    ProgressBarLook _buildProgressBar() const;
    // The manual download button's action: opens the release image's URL once a lookup has
    // succeeded, else the download page; does not wait for the browser.
    void _openManualDownload();

    // The dialogs; each returns as soon as its dialog is open.
    void _showErrorDialog(const std::exception& error);
    void _showRunningDialog();

Q_SIGNALS:
    void redrawRequested();

private:
    void _setupSentry();
    ProgressCallback _progressCallbackFor(const QString& savePath);
    ResumingCallback _resumingCallback();
    NeededCallback _neededCallback();
    void _installAfterUnknownTotal(const QString& savePath);
    void _showDialog(const DialogTexts& texts, std::function<void()> onButton);

    InstallerSteps _steps;
    MainApp* _screen;
    MainAppFields _fields;
    bool _attemptRunning = false;
    // Time and speed of the running download, for the detail line.
    QElapsedTimer _downloadClock;
    TransferRate _transferRate;
    // The image's size while an update fetches only part of it.
    std::optional<qint64> _fullSizeOfUpdate;
};

}  // namespace qm::screen
