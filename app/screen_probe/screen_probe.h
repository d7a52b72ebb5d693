// The screen probe: keeps a file describing what the application shows on the screen, so that a
// script driving the installer (the demo) can tell which dialog is open from the widgets
// themselves.
//
// Contract
// - While it lives, every widget of the application that is shown or hidden, or a window whose
//   title changes, makes the probe write describeScreen() (screen_probe/screen_description.h) to
//   its file. Changes that arrive together are coalesced into one write on the next turn of the
//   event loop. It also writes once on that turn after it is made.
// - Each write replaces the whole file at once (a temporary file in the same folder, then a
//   rename), so a reader never sees half a description.
// - A write that fails is said on standard error and retried at the next change; nothing is
//   thrown into the event loop.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace qm::screen_probe {

class ScreenProbe : public QObject {
    Q_OBJECT

public:
    explicit ScreenProbe(QString file, QObject* parent = nullptr);
    ~ScreenProbe() override;

    const QString& file() const { return _file; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void writeDescription();

    QString _file;
    QTimer _pendingWrite;
};

}  // namespace qm::screen_probe
