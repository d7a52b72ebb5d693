/*
 * Waits on and drains the Qt event loop for the screen tests and writes widget pictures as PNG
 * files.
 */
#include "screen_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

namespace qm::screen::testing {

bool waitUntil(const std::function<bool()>& predicate) {
    return QTest::qWaitFor(predicate, 5000);
}

void settle() {
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
        // processEvents leaves deleteLater requests pending, so they are carried out here; further
        // turns handle what those deletions post.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void saveScreenshot(QWidget* widget, const QString& name) {
    const QDir folder(QStringLiteral(QM_SCREENSHOT_DIR));
    folder.mkpath(QStringLiteral("."));
    widget->grab().save(folder.filePath(name + QStringLiteral(".png")), "PNG");
}

}  // namespace qm::screen::testing
