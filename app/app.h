// The application shell: the installer's root widget, whose home screen is MainApp.
//
// Contract
// - Window title "Quillmere Installer"; the only locale is English (United States), made the
//   process default on construction.
// - No theme of its own: the control kit follows the system palette (light or dark) and the
//   installer screen draws with its own fixed colours.
#pragma once

#include <QWidget>

#include "screen/installer_steps.h"

namespace qm {

namespace screen {
class MainApp;
}

class App : public QWidget {
    Q_OBJECT

public:
    explicit App(screen::InstallerSteps steps, QWidget* parent = nullptr);

    static QString title();

    screen::MainApp* home() const { return _home; }
    // Whether the kit draws dark, as the system palette says now.
    bool isDarkTheme() const;

private:
    screen::MainApp* _home = nullptr;
};

}  // namespace qm
