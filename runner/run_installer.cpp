/*
 * Builds the application, its delegate and its window as locals, shows the window, and passes the
 * start-up a function that fills it. Everything then runs inside exec(), whose result is the exit
 * status. Each local may use those declared before it, and they are destroyed in reverse order
 * once exec() returns.
 */
#include "run_installer.h"

#include <QScreen>
#include <memory>

#include "app_delegate.h"
#include "crash/guarded_application.h"
#include "first_frame_watch.h"
#include "main.h"
#include "main_window.h"
#include "screen_probe/start_screen_probe.h"
#include "startup/startup_timeline.h"
#include "termination_requests.h"

namespace qm::runner {

int runInstaller(int argc, char** argv, const std::function<void()>& firstFrameShown,
                 const StartContent& start) {
    startup::mark("main");
    // Comes before the window because Qt cannot create a widget without an application object.
    crash::GuardedApplication application(argc, argv);
    startup::mark("application");
    screen_probe::startScreenProbe();
    AppDelegate delegate;
    MainWindow window;
    delegate.watch(&window);
    // The window opens in the middle of the screen, as the installer's only window.
    if (const QScreen* screen = window.screen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
    // Stays null when neither the caller nor the breakdown wants the first frame. The lambda may
    // hold firstFrameShown by reference because this function outlives the watch.
    std::unique_ptr<FirstFrameWatch> firstFrame;
    if (firstFrameShown || startup::breakdownRequested()) {
        firstFrame = std::make_unique<FirstFrameWatch>(window, [&firstFrameShown] {
            startup::mark("first_frame");
            startup::printBreakdown();
            if (firstFrameShown) {
                firstFrameShown();
            }
        });
    }
    // A logout, a shutdown or Ctrl-C ends the installer as closing its window does.
    TerminationRequests terminationRequests;
    QObject::connect(&terminationRequests, &TerminationRequests::received, &window,
                     &QWidget::close);
    window.show();
    window.bringToFront();
    startup::mark("window");
    const AttachContent attach = [&window](QWidget* content) { window.setContent(content); };
    if (start) {
        start(attach);
    } else {
        startApp(attach);
    }
    return application.exec();
}

}  // namespace qm::runner
