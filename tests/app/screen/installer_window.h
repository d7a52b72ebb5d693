// The installer's window as the program composes it: the runner's MainWindow holding App.
#pragma once

#include <memory>

#include "app.h"
#include "main_window.h"
#include "screen/installer_steps.h"
#include "screen/main_app.h"
#include "screen/main_app_state.h"

namespace qm::screen::testing {

class InstallerWindow {
public:
    explicit InstallerWindow(InstallerSteps steps) {
        _window.setGeometry(200, 150, 600, 480);
        _app = new App(std::move(steps));
        _window.setContent(_app);
    }

    runner::MainWindow& window() { return _window; }
    App& app() { return *_app; }
    MainApp& screen() { return *_app->home(); }
    MainAppState& state() { return *_app->home()->state(); }

private:
    runner::MainWindow _window;
    App* _app;
};

}  // namespace qm::screen::testing
