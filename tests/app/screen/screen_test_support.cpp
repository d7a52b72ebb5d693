/*
 * Runs the Qt event loop by hand for the screen tests, until a condition holds or for a few turns,
 * and saves widget pictures.
 */
#include "screen_test_support.h"

#include <gtest/gtest.h>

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
        // processEvents() leaves deleteLater() deletions pending when no loop is running, so they
        // are sent here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QImage saveScreenshot(QWidget* widget, const QString& name) {
    const QDir folder(QStringLiteral(QM_SCREENSHOT_DIR));
    // Creates the folder itself with its parents, which save() would not do.
    folder.mkpath(QStringLiteral("."));
    const QImage picture = widget->grab().toImage();
    const QString file = folder.filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(picture.save(file, "PNG")) << "could not save " << file.toStdString();
    return picture;
}

}  // namespace qm::screen::testing
