// The error dialog: which dialog an error's text gets, what its button does, and the running
// dialog; screenshots of each.
#include <QTest>

#include "base/errors.h"
#include "installer_fixture.h"
#include "kit/large_push_button.h"
#include "kit/modal_barrier.h"
#include "picture_checks.h"

namespace qm::screen::testing {
namespace {

const QString marker = QString::fromUtf8(networkErrorMarker);
const QString authorizationCanceled = QStringLiteral("The authorization was canceled by the user");

struct DialogCase {
    const char* name;
    QString errorText;
    QString title;
    QString message;
    QString label;
    bool failed;
};

std::ostream& operator<<(std::ostream& out, const DialogCase& row) {
    return out << row.name;
}

const QString permissionTitle = QStringLiteral("Permission Error");
const QString permissionMessage = QStringLiteral("Please grant permission to install.");
const QString networkTitle = QStringLiteral("Network Error");
const QString networkMessage =
    QStringLiteral("Please check your internet connection and try again.");
const QString genericTitle = QStringLiteral("Something Went Wrong");
const QString genericMessage = QStringLiteral("An unexpected error occurred.\nPlease try again.");

const DialogCase dialogCases[] = {
    {"AuthorizationRefused", QStringLiteral("NativeError: ") + authorizationCanceled,
     permissionTitle, permissionMessage, QStringLiteral("Retry"), false},
    {"NetworkFailure", marker + QStringLiteral("\nError: Connection refused"), networkTitle,
     networkMessage, QStringLiteral("Retry"), false},
    {"MarkerAlone", marker, networkTitle, networkMessage, QStringLiteral("Retry"), false},
    {"RefusalInsideInstallationIsStillPermission",
     marker + QStringLiteral("\nError: ") + authorizationCanceled, permissionTitle,
     permissionMessage, QStringLiteral("Retry"), false},
    {"Neither", QStringLiteral("No release for this processor in the manifest"), genericTitle,
     genericMessage, QStringLiteral("Close"), true},
    {"Empty", QString(), genericTitle, genericMessage, QStringLiteral("Close"), true},
    {"MarkerInOtherLetterCase", marker.toLower(), genericTitle, genericMessage,
     QStringLiteral("Close"), true},
    {"Huge", QString(1 << 20, u'x'), genericTitle, genericMessage, QStringLiteral("Close"), true},
    {"ManyLines", QStringLiteral("line\n").repeated(5000), genericTitle, genericMessage,
     QStringLiteral("Close"), true},
    {"NonAscii", QStringLiteral("Ошибка: 証明書が無効です ✗ \u202Eevil"), genericTitle,
     genericMessage, QStringLiteral("Close"), true},
};

class ErrorDialogKinds : public InstallerFixture,
                         public ::testing::WithParamInterface<DialogCase> {};

TEST_P(ErrorDialogKinds, TextOfTheErrorChoosesTheDialog) {
    const DialogCase& row = GetParam();
    showIdleInstaller();

    state()._showErrorDialog(Error(row.errorText));

    ASSERT_EQ(dialogs().size(), 1);
    kit::AlertDialog* dialog = dialogs().first();
    EXPECT_EQ(dialog->content().title, row.title);
    EXPECT_EQ(dialog->content().message, row.message);
    EXPECT_EQ(dialog->content().buttonLabel, row.label);
    EXPECT_EQ(dialog->button()->text(), row.label);
    EXPECT_FALSE(dialog->content().icon.isNull()) << "the logo is the dialog's icon";
    EXPECT_EQ(state().fields()._downloadFailed, row.failed);

    // Nothing of the error's own text reaches the layout: the dialog has its fixed size, inside
    // the window, with its button inside it.
    EXPECT_EQ(dialog->width(), kit::AlertDialog::fixedWidth);
    EXPECT_EQ(dialog->height(), dialog->preferredHeight());
    EXPECT_LT(dialog->height(), 300);
    EXPECT_TRUE(window()->rect().contains(dialog->geometry()));
    EXPECT_TRUE(dialog->rect().contains(dialog->button()->geometry()));
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorDialogKinds, ::testing::ValuesIn(dialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerFixture, RetryClosesItsDialogThenStartsAgain) {
    showIdleInstaller();
    QStringList titlesWhenRestarting{QStringLiteral("not restarted")};
    fake.whenCheckingRunning = [this, &titlesWhenRestarting] {
        titlesWhenRestarting = dialogTitles();
    };
    state()._showErrorDialog(HttpClientError(QStringLiteral("Error: timed out")));

    QTest::mouseClick(dialogs().first()->button(), Qt::LeftButton);
    EXPECT_EQ(titlesWhenRestarting, QStringList());
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("download returned")) == 1; }));
    EXPECT_EQ(fake.calls.first(), QStringLiteral("isQMRunning"));
}

TEST_F(InstallerFixture, CloseOnlyClosesItsDialog) {
    showIdleInstaller();
    state()._showErrorDialog(Error(QStringLiteral("Could not create the temporary folder")));
    QTest::mouseClick(dialogs().first()->button(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(dialogs().isEmpty());
    EXPECT_EQ(fake.calls, QStringList());
    EXPECT_TRUE(state().fields()._downloadFailed);
}

TEST_F(InstallerFixture, ClickOutsideARetryDialogLeavesTheFlowStopped) {
    showIdleInstaller();
    state()._showErrorDialog(HttpClientError(QStringLiteral("Error: timed out")));
    QTest::mouseClick(kit::ModalBarrier::find(window()), Qt::LeftButton, {}, QPoint(10, 300));
    settle();
    EXPECT_TRUE(dialogs().isEmpty());
    EXPECT_EQ(fake.calls, QStringList());
}

TEST_F(InstallerFixture, RunningDialogSaysSoAndItsButtonOnlyCloses) {
    showIdleInstaller();
    state()._showRunningDialog();
    ASSERT_EQ(dialogs().size(), 1);
    const kit::AlertContent& content = dialogs().first()->content();
    EXPECT_EQ(content.title, QStringLiteral("Application Running"));
    EXPECT_EQ(content.message,
              QStringLiteral("Quillmere is already running. Please close it and try again."));
    EXPECT_EQ(content.buttonLabel, QStringLiteral("OK"));

    QTest::mouseClick(dialogs().first()->button(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(dialogs().isEmpty());
    EXPECT_EQ(fake.calls, QStringList());
}

// The saved screenshot of each dialog shows it: one alert with its title and button, inside the
// window, drawn over the screen that was there before it opened.
struct ShotCase {
    const char* name;
    std::function<void(MainAppState&)> open;
    QString title;
    QString label;
};

std::ostream& operator<<(std::ostream& out, const ShotCase& shot) {
    return out << shot.name;
}

const ShotCase shotCases[] = {
    {"dialog_permission",
     [](MainAppState& s) { s._handleDownloadError(Error(authorizationCanceled)); }, permissionTitle,
     QStringLiteral("Retry")},
    {"dialog_network",
     [](MainAppState& s) { s._handleDownloadError(HttpClientError(QStringLiteral("Error: x"))); },
     networkTitle, QStringLiteral("Retry")},
    {"dialog_generic",
     [](MainAppState& s) { s._handleDownloadError(Error(QStringLiteral("no manifest entry"))); },
     genericTitle, QStringLiteral("Close")},
    {"dialog_running", [](MainAppState& s) { s._showRunningDialog(); },
     QStringLiteral("Application Running"), QStringLiteral("OK")},
};

class DialogScreenshot : public InstallerFixture, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(DialogScreenshot, ShowsTheOpenAlertOverTheScreen) {
    const ShotCase& shot = GetParam();
    showIdleInstaller();
    settle();
    const QImage before = window()->grab().toImage();
    shot.open(state());
    settle();
    const QImage picture = saveScreenshot(window(), QString::fromUtf8(shot.name));

    ASSERT_EQ(dialogs().size(), 1);
    const kit::AlertDialog* dialog = dialogs().first();
    EXPECT_EQ(dialog->content().title, shot.title);
    EXPECT_EQ(dialog->button()->text(), shot.label);
    EXPECT_TRUE(dialog->isVisible());
    const QRect area = rectIn(dialog, window());
    EXPECT_TRUE(picture.rect().contains(area)) << "the dialog reaches outside the window";
    const int pixels = area.width() * area.height();
    EXPECT_GT(pixelsChanged(before, picture, area), pixels / 2)
        << "most of the dialog's place looks as before it opened";
    const QRect button = rectIn(dialog->button(), window());
    EXPECT_GT(pixelsChanged(before, picture, button), button.width() * button.height() / 2)
        << "the button is not drawn";
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogScreenshot, ::testing::ValuesIn(shotCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::screen::testing
