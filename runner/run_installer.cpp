#include "run_installer.h"

#include <QScreen>

#include "app_delegate.h"
#include "crash/guarded_application.h"
#include "main.h"
#include "main_window.h"
#include "screen_probe/start_screen_probe.h"
#include "termination_requests.h"

namespace qm::runner {

int runInstaller(int argc, char** argv, const std::function<void(QWidget& window)>& windowReady,
                 const StartContent& start) {
    crash::GuardedApplication application(argc, argv);
    screen_probe::startScreenProbe();
    AppDelegate delegate;
    MainWindow window;
    delegate.watch(&window);
    // The window opens in the middle of the screen, as the installer's only window.
    if (const QScreen* screen = window.screen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
    if (windowReady) {
        windowReady(window);
    }
    // A logout, a shutdown or Ctrl-C ends the installer as closing its window does.
    TerminationRequests terminationRequests;
    QObject::connect(&terminationRequests, &TerminationRequests::received, &window,
                     &QWidget::close);
    window.show();
    window.bringToFront();
    const AttachContent attach = [&window](QWidget* content) { window.setContent(content); };
    if (start) {
        start(attach);
    } else {
        startApp(attach);
    }
    return application.exec();
}

}  // namespace qm::runner
