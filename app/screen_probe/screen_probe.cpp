/*
 * Watches the application's events and rewrites the description file after a change. The event
 * filter just starts a zero-length timer, whose timeout calls writeDescription().
 */
#include "screen_probe/screen_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSaveFile>
#include <cstdio>

#include "screen_probe/screen_description.h"

namespace qm::screen_probe {

ScreenProbe::ScreenProbe(QString file, QObject* parent) : QObject(parent), _file(std::move(file)) {
    _pendingWrite.setSingleShot(true);
    _pendingWrite.setInterval(0);
    connect(&_pendingWrite, &QTimer::timeout, this, &ScreenProbe::writeDescription);
    // Installed on the application object, the filter sees the events of its widgets, so that
    // object must exist before a probe is made.
    QCoreApplication::instance()->installEventFilter(this);
    _pendingWrite.start();
}

ScreenProbe::~ScreenProbe() {
    // A probe owned by the application goes with it, when there is no instance any more.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

bool ScreenProbe::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowTitleChange:
            // The filter runs before the widget handles the event, so the description waits for
            // the timer. Events that arrive while it is pending share that write.
            if (watched->isWidgetType() && !_pendingWrite.isActive()) {
                _pendingWrite.start();
            }
            break;
        default:
            break;
    }
    // The event is passed on untouched.
    return false;
}

void ScreenProbe::writeDescription() {
    QSaveFile file(_file);
    const QByteArray description = describeScreen().toUtf8();
    // Until commit() succeeds, the file under the final name keeps its previous content.
    if (!file.open(QIODevice::WriteOnly) || file.write(description) != description.size() ||
        !file.commit()) {
        std::fprintf(stderr, "screen probe: could not write %s: %s\n", qPrintable(_file),
                     qPrintable(file.errorString()));
    }
}

}  // namespace qm::screen_probe
