/*
 * Builds the root widget: fixes the locale, then lays the home screen edge to edge in a layout
 * without margins or spacing.
 */
#include "app.h"

#include <QLocale>
#include <QVBoxLayout>

#include "kit/kit_theme.h"
#include "screen/main_app.h"

namespace qm {

App::App(screen::InstallerSteps steps, QWidget* parent) : QWidget(parent) {
    const QLocale englishUnitedStates(QLocale::English, QLocale::UnitedStates);
    // Set before MainApp is built, so that widgets created from here on start with it.
    QLocale::setDefault(englishUnitedStates);
    setLocale(englishUnitedStates);
    setWindowTitle(title());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _home = new screen::MainApp(std::move(steps), this);
    layout->addWidget(_home);
}

QString App::title() {
    return QStringLiteral("Quillmere Installer");
}

bool App::isDarkTheme() const {
    return kit::isDarkPalette(palette());
}

}  // namespace qm
