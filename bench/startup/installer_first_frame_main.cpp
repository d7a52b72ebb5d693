// The installer as shipped, ending right after the first frame of its screen: the program whose
// start-up time the bench measures.
#include <QWidget>

#include "first_frame_exit.h"
#include "main_window.h"
#include "run_installer.h"

int main(int argc, char** argv) {
    std::unique_ptr<qm::bench::FirstFrameExit> probe;
    return qm::runner::runInstaller(argc, argv, [&probe](QWidget& window) {
        auto* mainWindow = static_cast<qm::runner::MainWindow*>(&window);
        probe = std::make_unique<qm::bench::FirstFrameExit>([mainWindow](QWidget* painted) {
            QWidget* content = mainWindow->content();
            return content != nullptr && (painted == content || content->isAncestorOf(painted));
        });
    });
}
