// The runner's whole program: the application, its delegate and its one window; then the app
// library's start-up fills the window. The program entry only calls runInstaller().
#pragma once

#include <QWidget>
#include <functional>

namespace qm::runner {

// Runs the installer to its end and returns the exit status. windowReady, when given, sees the
// window before it is shown (the start-up benchmark watches it for the first frame).
int runInstaller(int argc, char** argv,
                 const std::function<void(QWidget& window)>& windowReady = {});

}  // namespace qm::runner
