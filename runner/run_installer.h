// The runner's whole program: the application, its delegate and its one window; then the app
// library's start-up fills the window. The program entry only calls runInstaller().
#pragma once

#include <QWidget>
#include <functional>

namespace qm::runner {

// Puts the content into the window; the start-up calls it once the content exists.
using AttachContent = std::function<void(QWidget* content)>;
// Makes the window's content once the event loop runs and hands it to attach.
using StartContent = std::function<void(AttachContent attach)>;

// Runs the installer to its end and returns the exit status. firstFrameShown, when given, is
// called once the first frame showing the content is complete (runner/first_frame_watch.h; the
// start-up benchmark ends the process there), after the start-up's breakdown is printed when the
// environment asks for it (startup/startup_timeline.h). start, when given, replaces the app
// library's start-up (startApp), so that a test can run this program with a screen of its own
// steps.
int runInstaller(int argc, char** argv, const std::function<void()>& firstFrameShown = {},
                 const StartContent& start = {});

}  // namespace qm::runner
