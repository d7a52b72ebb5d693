// The installer's only screen: the logo, the progress bar, the status line and, after an
// unclassified failure, the "Download Manually" button, in one centred column on black.
//
// Contract
// - The screen owns its MainAppState (state()) and rebuilds itself from the state's fields after
//   every state change, once per turn of the event loop however many changes came.
// - Post-frame callbacks run once, on the turn of the event loop after the first frame the
//   screen has painted while visible.
// - Child widgets carry object names for tools and tests: "logo", "progressBar", "statusText",
//   "manualDownloadButton", and "downloadDetail" for the detail line under the status text.
#pragma once

#include <QList>
#include <QWidget>
#include <functional>

#include "screen/installer_steps.h"

class QLabel;

namespace qm::kit {
class LargePushButton;
}

namespace qm::screen {

class MainAppState;
class ProgressBar;

class MainApp : public QWidget {
    Q_OBJECT

public:
    explicit MainApp(InstallerSteps steps, QWidget* parent = nullptr);

    MainAppState* state() const { return _state; }

    // Runs callback once after the next frame has been painted on screen.
    void addPostFrameCallback(std::function<void()> callback);

    // Brings every child in line with the state's fields now.
    void build();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleBuild();
    void runPostFrameCallbacks();

    QLabel* _logo = nullptr;
    ProgressBar* _progressBar = nullptr;
    QLabel* _statusText = nullptr;
    QLabel* _detailText = nullptr;
    kit::LargePushButton* _manualDownload = nullptr;
    QList<std::function<void()>> _postFrameCallbacks;
    bool _buildScheduled = false;
    bool _postFrameScheduled = false;
    MainAppState* _state = nullptr;
};

}  // namespace qm::screen
