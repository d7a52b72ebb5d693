// The control kit's alert dialog over its modal barrier: what closes a dialog, what runs the
// button's action, what input gets through, and the light or dark look.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "kit/alerts.h"
#include "kit/kit_theme.h"
#include "kit/large_push_button.h"
#include "kit/modal_barrier.h"
#include "screen_test_support.h"

namespace qm::kit {
namespace {

using screen::testing::settle;

// Only the title varies, since that is how a test tells stacked dialogs apart.
AlertContent contentTitled(const QString& title) {
    return AlertContent{.icon = {},
                        .title = title,
                        .message = QStringLiteral("A message."),
                        .buttonLabel = QStringLiteral("Go")};
}

// A window with one ordinary button beneath where the dialogs open.
class AlertKit : public ::testing::Test {
protected:
    // Queued answers are not tied to a window, so any left by an earlier test are cleared before a
    // dialog can take them. Showing the window and settling lets the layout place the button,
    // whose geometry is later used to aim a click.
    void SetUp() override {
        clearAlertAnswers();
        window.resize(600, 480);
        auto* layout = new QVBoxLayout(&window);
        beneath = new QPushButton(QStringLiteral("Beneath"), &window);
        layout->addWidget(beneath);
        QObject::connect(beneath, &QPushButton::clicked, [this] { ++beneathClicks; });
        window.show();
        settle();
    }

    // Owns the layout and the button, so beneath is a plain pointer that must not be deleted
    // separately.
    QWidget window;
    QPushButton* beneath = nullptr;
    int beneathClicks = 0;
};

TEST_F(AlertKit, ButtonClosesItsDialogBeforeRunningTheAction) {
    bool ran = false;
    // Starts as true so that the test also fails if the action never runs. The action itself
    // records whether a dialog is still listed at that moment.
    bool openWhileRunning = true;
    AlertDialog* dialog = showAlert(&window, contentTitled(QStringLiteral("One")), [&] {
        ran = true;
        openWhileRunning = !openAlerts(&window).isEmpty();
    });
    QTest::mouseClick(dialog->button(), Qt::LeftButton);

    EXPECT_TRUE(ran);
    EXPECT_FALSE(openWhileRunning);
    EXPECT_FALSE(ModalBarrier::find(&window)->isVisible());
}

// Two dialogs share one barrier, and each click takes one away: two open, then Bottom alone, then
// none. The barrier pointer is fetched once and used after the last dialog closes, so the barrier
// has to be hidden then, not deleted.
TEST_F(AlertKit, ClickOnBarrierClosesOnlyTheTopDialogWithoutItsAction) {
    int actions = 0;
    showAlert(&window, contentTitled(QStringLiteral("Bottom")), [&] { ++actions; });
    showAlert(&window, contentTitled(QStringLiteral("Top")), [&] { ++actions; });
    ModalBarrier* barrier = ModalBarrier::find(&window);
    ASSERT_EQ(barrier->geometry(), window.rect()) << "the barrier covers the whole window";

    // A point near the corner of the 600 by 480 window, away from the dialogs in the middle.
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_EQ(openAlerts(&window).size(), 1);
    EXPECT_EQ(openAlerts(&window).first()->content().title, QStringLiteral("Bottom"));

    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(openAlerts(&window).isEmpty());
    EXPECT_FALSE(barrier->isVisible());
    EXPECT_EQ(actions, 0);
}

TEST_F(AlertKit, ClickOnTheDialogItselfKeepsItOpen) {
    AlertDialog* dialog = showAlert(&window, contentTitled(QStringLiteral("One")), {});
    // The point is in the dialog's own coordinates and the click goes to the dialog, not to the
    // barrier around it.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(openAlerts(&window).size(), 1);
}

TEST_F(AlertKit, NothingBeneathTheBarrierTakesInput) {
    beneath->setFocus();
    showAlert(&window, contentTitled(QStringLiteral("One")), {});
    settle();

    // Aims at the button's centre through the window. The button is a direct child of the window,
    // so its geometry is already in window coordinates.
    QTest::mouseClick(&window, Qt::LeftButton, {}, beneath->geometry().center());
    QTest::keyClick(beneath, Qt::Key_Space);
    // Asks for the focus again while the dialog is open, then lets the event loop run so that any
    // reaction has happened before the checks.
    beneath->setFocus();
    settle();
    EXPECT_EQ(beneathClicks, 0);
    EXPECT_EQ(openAlerts(&window).size(), 1) << "a click through to the window is not outside";

    openAlerts(&window).first()->dismiss();
    settle();
    // A count of exactly 1 shows that the button did work all along and that none of the blocked
    // input was merely delayed.
    QTest::mouseClick(beneath, Qt::LeftButton);
    EXPECT_EQ(beneathClicks, 1) << "input flows again once the barrier is gone";
}

struct KeyCase {
    const char* name;
    Qt::Key key;
    bool runsAction;
};

// GoogleTest finds this operator through the row's namespace and prints the name in failure
// messages instead of the raw bytes.
std::ostream& operator<<(std::ostream& out, const KeyCase& row) {
    return out << row.name;
}

// AlertKit already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class AlertKeys : public AlertKit, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(AlertKeys, KeyClosesTheDialog) {
    bool ran = false;
    AlertDialog* dialog =
        showAlert(&window, contentTitled(QStringLiteral("One")), [&] { ran = true; });
    // The key goes to the button even for Escape, so the dialog must close on Escape while its
    // button has the focus.
    QTest::keyClick(dialog->button(), GetParam().key);
    EXPECT_TRUE(openAlerts(&window).isEmpty());
    EXPECT_EQ(ran, GetParam().runsAction);
}

INSTANTIATE_TEST_SUITE_P(Keys, AlertKeys,
                         ::testing::Values(KeyCase{"Return", Qt::Key_Return, true},
                                           KeyCase{"Enter", Qt::Key_Enter, true},
                                           KeyCase{"Space", Qt::Key_Space, true},
                                           KeyCase{"Escape", Qt::Key_Escape, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two answers are queued for three dialogs. The first is closed from outside and leaves pressed at
// 0, the second has its button pressed and makes it 1, and the third finds the queue empty and
// stays open. Each answer needs settle() to take effect.
TEST_F(AlertKit, QueuedAnswersAnswerTheNextDialogsInOrder) {
    int pressed = 0;
    queueAlertAnswer(AlertAnswer::ClickOutside);
    queueAlertAnswer(AlertAnswer::PressButton);
    showAlert(&window, contentTitled(QStringLiteral("First")), [&] { ++pressed; });
    EXPECT_EQ(openAlerts(&window).size(), 1) << "the answer comes on a later turn of the loop";
    settle();
    EXPECT_TRUE(openAlerts(&window).isEmpty());
    EXPECT_EQ(pressed, 0);

    showAlert(&window, contentTitled(QStringLiteral("Second")), [&] { ++pressed; });
    settle();
    EXPECT_EQ(pressed, 1);

    showAlert(&window, contentTitled(QStringLiteral("Third")), [&] { ++pressed; });
    settle();
    EXPECT_EQ(openAlerts(&window).size(), 1) << "no answer was left for the third";
}

TEST_F(AlertKit, BarrierFollowsTheWindowAndKeepsTheDialogCentred) {
    AlertDialog* dialog = showAlert(&window, contentTitled(QStringLiteral("One")), {});
    window.resize(800, 700);
    settle();
    EXPECT_EQ(ModalBarrier::find(&window)->geometry(), window.rect());
    // One pixel of slack covers whole-number rounding: the centre of an 800 wide window is 399,
    // and a dialog of odd or even width cannot always hit it exactly.
    EXPECT_NEAR(dialog->geometry().center().x(), window.rect().center().x(), 1);
    EXPECT_NEAR(dialog->geometry().center().y(), window.rect().center().y(), 1);
    // The button's geometry is relative to the dialog, so it is moved by the dialog's position
    // before the two rectangles are compared.
    EXPECT_TRUE(
        dialog->geometry().contains(dialog->button()->geometry().translated(dialog->pos())));
}

struct ThemeCase {
    const char* name;
    QColor windowColour;
    bool dark;
};

std::ostream& operator<<(std::ostream& out, const ThemeCase& row) {
    return out << row.name;
}

class AlertTheme : public ::testing::TestWithParam<ThemeCase> {};

// The colour is set on the window's palette before the dialog opens, and the dialog is never given
// one itself. The result is checked twice: in a pixel the dialog really painted, and in the theme
// worked out from its palette.
TEST_P(AlertTheme, DialogIsLightOrDarkAsTheSystemPaletteSays) {
    QWidget window;
    window.resize(400, 400);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, GetParam().windowColour);
    window.setPalette(palette);
    window.show();
    AlertDialog* dialog = showAlert(&window, contentTitled(QStringLiteral("One")), {});
    settle();

    // Halfway across and 8 pixels down, a spot on the dialog's background away from its corners.
    const QColor inside = QColor(dialog->grab().toImage().pixel(dialog->width() / 2, 8));
    EXPECT_EQ(inside.lightness() < 128, GetParam().dark) << qPrintable(inside.name());
    EXPECT_EQ(themeFor(dialog->palette()).dark, GetParam().dark);
}

// The grey of 128 pins the boundary: it must still count as light, so dark begins somewhere below
// it.
INSTANTIATE_TEST_SUITE_P(Palettes, AlertTheme,
                         ::testing::Values(ThemeCase{"Light", QColor(0xEC, 0xEC, 0xEC), false},
                                           ThemeCase{"MidGreyIsLight", QColor(128, 128, 128),
                                                     false},
                                           ThemeCase{"Dark", QColor(0x1E, 0x1E, 0x1E), true},
                                           ThemeCase{"Black", QColor(Qt::black), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LargePushButton, LabelNeverWidensOrWrapsTheButton) {
    LargePushButton shortLabel(QStringLiteral("OK"));
    // Far too long for any button. Only the heights are compared, and a label that wrapped would
    // need a taller button than OK does.
    LargePushButton longLabel(QString(400, u'W'));
    EXPECT_EQ(shortLabel.sizeHint().height(), longLabel.sizeHint().height());
    // The short label is used because its size hint has to reach 44 in both directions whatever
    // little room the text needs.
    shortLabel.setMinimumTouchSize({44, 44});
    EXPECT_GE(shortLabel.sizeHint().width(), 44);
    EXPECT_GE(shortLabel.sizeHint().height(), 44);
}

}  // namespace
}  // namespace qm::kit
