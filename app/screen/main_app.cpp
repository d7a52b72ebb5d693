/*
 * Lays out the installer's screen and keeps its widgets in step with MainAppState. A state change
 * emits redrawRequested, which queues one build(); build() reads the looks and texts back from the
 * state and pushes them into the widgets. Painting fills the background and, once the screen is
 * visible, releases the waiting post-frame callbacks, the first of which starts the installation.
 * Both kinds of deferred work go through zero-length timers guarded by a flag, so bursts of
 * requests collapse into one run.
 */
#include "screen/main_app.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "kit/large_push_button.h"
#include "screen/callback_guard.h"
#include "screen/logo.h"
#include "screen/main_app_state.h"
#include "screen/progress_bar.h"
#include "screen/screen_constants.h"
#include "screen/screen_texts.h"

namespace qm::screen {

MainApp::MainApp(InstallerSteps steps, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(marginLeftRight, marginTopBottom, marginLeftRight, marginTopBottom);
    column->setSpacing(0);
    // This stretch and the equal one at the end share the spare height, which centres the column
    // vertically.
    column->addStretch(1);

    _logo = new QLabel(this);
    _logo->setObjectName(QStringLiteral("logo"));
    _logo->setFixedSize(logoSize, logoSize);
    _logo->setPixmap(logoPixmap(logoSize, devicePixelRatioF()));
    _logo->setAccessibleName(QStringLiteral("Quillmere"));
    column->addWidget(_logo, 0, Qt::AlignHCenter);
    column->addSpacing(gapAfterLogo);

    _progressBar = new ProgressBar(this);
    _progressBar->setObjectName(QStringLiteral("progressBar"));
    column->addWidget(_progressBar);
    column->addSpacing(gapAfterProgressBar);

    _statusText = new QLabel(this);
    _statusText->setObjectName(QStringLiteral("statusText"));
    // Plain text keeps QLabel from guessing the format and reading part of a message as markup.
    _statusText->setTextFormat(Qt::PlainText);
    _statusText->setAlignment(Qt::AlignCenter);
    _statusText->setWordWrap(true);
    QFont statusFont = _statusText->font();
    statusFont.setPixelSize(statusTextPixelSize);
    _statusText->setFont(statusFont);
    column->addWidget(_statusText);

    column->addSpacing(detailGapAbove);
    _detailText = new QLabel(this);
    _detailText->setObjectName(QStringLiteral("downloadDetail"));
    _detailText->setTextFormat(Qt::PlainText);
    _detailText->setAlignment(Qt::AlignCenter);
    // The fixed height keeps the line's room while its text is empty, so the widgets around it do
    // not jump when the detail appears or goes.
    _detailText->setFixedHeight(detailLineHeight);
    QFont detailFont = _detailText->font();
    detailFont.setPixelSize(detailTextPixelSize);
    _detailText->setFont(detailFont);
    QPalette detailPalette = _detailText->palette();
    detailPalette.setColor(QPalette::WindowText, QColor::fromRgba(detailTextColour));
    _detailText->setPalette(detailPalette);
    column->addWidget(_detailText);
    // The detail line and the gap above it are taken out of the gap after the status text, so the
    // button sits where it would without a detail line. The constants must keep this difference
    // from going negative.
    column->addSpacing(gapAfterStatusText - detailGapAbove - detailLineHeight);

    _manualDownload = new kit::LargePushButton(texts::downloadManually(), this);
    _manualDownload->setObjectName(QStringLiteral("manualDownloadButton"));
    _manualDownload->setLabelPixelSize(manualButtonTextPixelSize);
    _manualDownload->setMinimumTouchSize({manualButtonMinimumSide, manualButtonMinimumSide});
    _manualDownload->hide();
    column->addWidget(_manualDownload, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // Created last: its creation hook registers the post-frame callback with this screen.
    _state = new MainAppState(std::move(steps), this);
    connect(_state, &MainAppState::redrawRequested, this, &MainApp::scheduleBuild);
    connect(_manualDownload, &QPushButton::clicked, _state,
            [this] { runReportingErrors([this] { _state->_openManualDownload(); }); });
    // Called directly rather than scheduled, so the first frame already shows the state's initial
    // fields.
    build();
}

QSize MainApp::sizeHint() const {
    return {600, 480};
}

void MainApp::addPostFrameCallback(std::function<void()> callback) {
    _postFrameCallbacks.append(std::move(callback));
    // Asks for a paint, since the callback would otherwise wait until something else caused a
    // frame.
    update();
}

void MainApp::scheduleBuild() {
    if (_buildScheduled) {
        return;
    }
    // A single progress report can change the state twice; the second request finds the flag set
    // and adds no further build. The timer is tied to this object, so it does not fire after the
    // screen is destroyed.
    _buildScheduled = true;
    QTimer::singleShot(0, this, &MainApp::build);
}

void MainApp::build() {
    // Cleared before the work, so that a change arriving during the build can queue another one.
    _buildScheduled = false;

    _progressBar->setLook(_state->_buildProgressBar());

    const StatusLine status = _state->_buildStatusText();
    _statusText->setText(status.text);
    QPalette statusPalette = _statusText->palette();
    statusPalette.setColor(QPalette::WindowText, QColor::fromRgba(status.colour));
    _statusText->setPalette(statusPalette);

    const QString detail = _state->_buildDetailText();
    _detailText->setText(detail);
    // The accessible name follows the text, so assistive tools read the current figures.
    _detailText->setAccessibleName(detail);

    _manualDownload->setVisible(_state->fields()._downloadFailed);
}

void MainApp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(backgroundColour));

    // Only a frame that reaches the screen counts; grabbing a hidden screen does not.
    if (isVisible() && !_postFrameCallbacks.isEmpty() && !_postFrameScheduled) {
        // Several paints may come before the timer fires; the flag lets them queue one run.
        // Deferring also keeps the callbacks, which may open dialogs, out of the paint event.
        _postFrameScheduled = true;
        QTimer::singleShot(0, this, &MainApp::runPostFrameCallbacks);
    }
}

void MainApp::runPostFrameCallbacks() {
    _postFrameScheduled = false;
    // The list is emptied before anything runs. A callback that registers another one appends to
    // the new list, which leaves this loop's iteration intact and makes the newcomer wait for a
    // later frame.
    const QList<std::function<void()>> callbacks = std::exchange(_postFrameCallbacks, {});
    for (const std::function<void()>& callback : callbacks) {
        // Guarded one by one, so a callback that throws does not stop those after it.
        runReportingErrors(callback);
    }
}

}  // namespace qm::screen
