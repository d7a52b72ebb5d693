// The runner's window and the application shell: the window keeps its frame when the content
// goes in, its controls close and minimise it, its top strip moves it, closing it quits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app.h"
#include "app_delegate.h"
#include "fake_installer_steps.h"
#include "main_window.h"
#include "screen/main_app.h"
#include "screen_test_support.h"
#include "traffic_lights.h"
#include "window_drag_area.h"

namespace qm::runner {
namespace {

using screen::testing::FakeInstallerSteps;
using screen::testing::settle;

struct FrameCase {
    const char* name;
    QRect frame;
};

std::ostream& operator<<(std::ostream& out, const FrameCase& row) {
    return out << row.name;
}

class WindowFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(WindowFrame, InstallingTheContentKeepsTheFrameTheWindowWasGiven) {
    FakeInstallerSteps fake;
    MainWindow window;
    window.setGeometry(GetParam().frame);
    window.setContent(new App(fake.steps()));
    window.show();
    settle();
    EXPECT_EQ(window.geometry(), GetParam().frame);
    EXPECT_EQ(window.content()->geometry(), window.rect()) << "content reaches every edge";
}

INSTANTIATE_TEST_SUITE_P(Frames, WindowFrame,
                         ::testing::Values(FrameCase{"Usual", QRect(120, 90, 600, 480)},
                                           FrameCase{"SmallerThanTheContentWants",
                                                     QRect(40, 30, 320, 240)},
                                           FrameCase{"Large", QRect(0, 0, 1400, 1000)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindow, FramelessWithControlsOverTheContentAndNoTitleShown) {
    FakeInstallerSteps fake;
    MainWindow window;
    window.resize(600, 480);
    window.setContent(new App(fake.steps()));
    window.show();
    settle();

    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillmere Installer"));
    EXPECT_EQ(window.trafficLights()->pos(), MainWindow::trafficLightsOrigin);
    EXPECT_EQ(window.dragArea()->geometry(), QRect(0, 0, 600, WindowDragArea::height));
    // Drawn over the content: whatever is at the controls' place is the controls.
    const QPoint closeCentre = window.trafficLights()->closeButton()->mapTo(
        &window, window.trafficLights()->closeButton()->rect().center());
    EXPECT_EQ(window.childAt(closeCentre), window.trafficLights()->closeButton());
    EXPECT_EQ(window.childAt(QPoint(300, 10)), window.dragArea());
}

TEST(MainWindow, TrafficLightsCloseAndMinimise) {
    MainWindow window;
    window.resize(400, 300);
    window.show();
    settle();

    QTest::mouseClick(window.trafficLights()->minimiseButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMinimized));

    window.showNormal();
    QTest::mouseClick(window.trafficLights()->closeButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, DraggingTheTopStripMovesTheWindow) {
    MainWindow window;
    window.setGeometry(100, 100, 400, 300);
    window.show();
    settle();
    const QPoint start = window.pos();
    WindowDragArea* strip = window.dragArea();
    const QPointF local(200, 10);
    const QPointF global = strip->mapToGlobal(local);

    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(strip, &press);
    if (window.pos() != start || !press.isAccepted()) {
        GTEST_SKIP() << "the platform moves the window itself";
    }
    QMouseEvent move(QEvent::MouseMove, local + QPointF(30, 20), global + QPointF(30, 20),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(30, 20),
                        global + QPointF(30, 20), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &release);
    settle();
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
}

TEST(AppDelegate, ClosingTheLastWindowQuits) {
    AppDelegate delegate;
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    MainWindow window;
    delegate.watch(&window);
    window.resize(300, 200);
    window.show();

    QTimer::singleShot(0, &window, &QWidget::close);
    // A guard, should quitting not happen: the loop is left with a different code.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(10'000);
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST(App, ShellTitleLocaleAndHomeScreen) {
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    FakeInstallerSteps fake;
    App app(fake.steps());
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Quillmere Installer"));
    EXPECT_EQ(QLocale().language(), QLocale::English);
    EXPECT_EQ(QLocale().territory(), QLocale::UnitedStates);
    ASSERT_NE(app.home(), nullptr);
    EXPECT_EQ(app.home()->parentWidget(), &app);
    EXPECT_EQ(app.isDarkTheme(), QApplication::palette().color(QPalette::Window).lightness() < 128);
}

}  // namespace
}  // namespace qm::runner
