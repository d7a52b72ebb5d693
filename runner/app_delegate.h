// The application delegate: closing the installer's last window quits the installer.
#pragma once

#include <QObject>

class QWidget;

namespace qm::runner {

class AppDelegate : public QObject {
    Q_OBJECT

public:
    // Turns on quitting when the last window closes.
    explicit AppDelegate(QObject* parent = nullptr);

    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    // Makes window one whose closing counts towards quitting.
    void watch(QWidget* window);
};

}  // namespace qm::runner
