/*
 * Sets the application to quit with its last window and marks watched windows as counting towards
 * that.
 */
#include "app_delegate.h"

#include <QGuiApplication>
#include <QWidget>

namespace qm::runner {

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

void AppDelegate::watch(QWidget* window) {
    window->setAttribute(Qt::WA_QuitOnClose, true);
}

}  // namespace qm::runner
