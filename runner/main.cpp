// Entry of the program "Quillmere Installer": the application, its delegate and its one window;
// then the app library's start-up fills the window.
#include "main.h"
#include <QScreen>

#include "app_delegate.h"
#include "crash/guarded_application.h"
#include "main_window.h"

int main(int argc, char** argv) {
    qm::crash::GuardedApplication application(argc, argv);
    qm::runner::AppDelegate delegate;
    qm::runner::MainWindow window;
    delegate.watch(&window);
    // The window opens in the middle of the screen, as the installer's only window.
    if (const QScreen* screen = window.screen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
    window.show();
    window.bringToFront();
    qm::startApp([&window](QWidget* content) { window.setContent(content); });
    return application.exec();
}
