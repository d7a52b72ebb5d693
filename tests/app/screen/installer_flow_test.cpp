// The installer flow driven end to end through fake steps: what runs, in which order, and what
// the user is shown, for each way an attempt can end.
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "base/errors.h"
#include "crash/breadcrumbs.h"
#include "installer_fixture.h"
#include "kit/large_push_button.h"
#include "settings.h"

namespace qm::screen::testing {
namespace {

const QString marker = QString::fromUtf8(networkErrorMarker);
const QString authorizationCanceled = QStringLiteral("The authorization was canceled by the user");

using InstallerFlow = InstallerFixture;

// The calls after the first one that starts with `from`.
QStringList callsFrom(const QStringList& calls, const QString& from) {
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i].startsWith(from)) {
            return calls.mid(i);
        }
    }
    return {};
}

TEST_F(InstallerFlow, ContextIsSetAtCreationAndTheFlowStartsAfterTheFirstFrame) {
    installer = std::make_unique<InstallerWindow>(fake.steps());
    EXPECT_EQ(fake.calls, QStringList{QStringLiteral("setupCrashContext")});
    installer->window().grab();  // a picture of a hidden window is not a frame on screen
    settle();
    EXPECT_EQ(fake.calls, QStringList{QStringLiteral("setupCrashContext")});

    installer->window().show();
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("isQMRunning")) == 1; }));
}

TEST_F(InstallerFlow, MainApplicationRunningShowsOnlyTheRunningDialog) {
    fake.qmRunning = true;
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return !dialogs().isEmpty(); }));
    settle();
    EXPECT_EQ(fake.calls,
              (QStringList{QStringLiteral("setupCrashContext"), QStringLiteral("isQMRunning")}));
    EXPECT_EQ(dialogTitles(), QStringList{QStringLiteral("Application Running")});
}

TEST_F(InstallerFlow, NoConnectivityShowsNetworkDialogBeforeAnyLookupAndRetryRunsEverythingAgain) {
    fake.connectivityFailure = marker;
    test::CrashTrail captured;
    qsizetype dialogsWhenCaptured = -1;
    captured.onEvent = [&](const QJsonObject&) { dialogsWhenCaptured = dialogs().size(); };
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return !dialogs().isEmpty(); }));

    EXPECT_EQ(fake.calls,
              (QStringList{QStringLiteral("setupCrashContext"), QStringLiteral("isQMRunning"),
                           QStringLiteral("checkInternetConnection")}));
    EXPECT_EQ(dialogTitles(), QStringList{QStringLiteral("Network Error")});
    EXPECT_TRUE(captured.anyMentions(marker));
    EXPECT_EQ(dialogsWhenCaptured, 0) << "the error is reported before its dialog opens";
    EXPECT_EQ(state().fields()._downloadProgress, 0.0);
    EXPECT_FALSE(state().fields()._downloadFailed);

    fake.connectivityFailure.reset();
    fake.calls.clear();
    QTest::mouseClick(dialogs().first()->button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("download returned")) == 1; }));
    EXPECT_EQ(fake.calls.mid(0, 3),
              (QStringList{QStringLiteral("isQMRunning"), QStringLiteral("checkInternetConnection"),
                           QStringLiteral("fetchDownloadUrl")}));
}

TEST_F(InstallerFlow, RetryAfterTheMainApplicationStartedMeanwhileShowsTheRunningDialog) {
    fake.connectivityFailure = marker;
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return !dialogs().isEmpty(); }));

    fake.qmRunning = true;
    QTest::mouseClick(dialogs().first()->button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(dialogTitles(), QStringList{QStringLiteral("Application Running")});
    EXPECT_EQ(fake.count(QStringLiteral("checkInternetConnection")), 1);
}

TEST_F(InstallerFlow, RunningCheckThatCannotRunIsReportedAndStartsNothing) {
    fake.connectivityFailure = marker;
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return !dialogs().isEmpty(); }));

    const QString failure = QStringLiteral("pgrep could not be started");
    fake.whenCheckingRunning = [&failure] { throw Error(failure); };
    test::CrashTrail captured;
    QTest::mouseClick(dialogs().first()->button(), Qt::LeftButton);
    settle();

    EXPECT_TRUE(captured.anyMentions(failure));
    EXPECT_TRUE(dialogs().isEmpty()) << "the Retry dialog has closed, no other opened";
    EXPECT_EQ(fake.count(QStringLiteral("checkInternetConnection")), 1);
}

struct UnclassifiedCase {
    const char* name;
    bool lookupFails;  // else the save path fails, after a successful lookup
    bool lookupSucceeded;
};

std::ostream& operator<<(std::ostream& out, const UnclassifiedCase& row) {
    return out << row.name;
}

class UnclassifiedFailure : public InstallerFixture,
                            public ::testing::WithParamInterface<UnclassifiedCase> {};

TEST_P(UnclassifiedFailure, KeepsFailedAndTheManualButtonOpensTheBestAddress) {
    const UnclassifiedCase& row = GetParam();
    if (row.lookupFails) {
        fake.lookupFailure = QStringLiteral("The release manifest has no entry for this processor");
    } else {
        fake.savePathFailure = QStringLiteral("Could not create the temporary download folder");
    }
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return !dialogs().isEmpty(); }));
    EXPECT_EQ(dialogTitles(), QStringList{QStringLiteral("Something Went Wrong")});
    QTest::mouseClick(dialogs().first()->button(), Qt::LeftButton);
    settle();

    EXPECT_TRUE(state().fields()._downloadFailed);
    EXPECT_EQ(state().fields()._downloadUrl.has_value(), row.lookupSucceeded);
    auto* button =
        installer->screen().findChild<QPushButton*>(QStringLiteral("manualDownloadButton"));
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(installer->screen().findChild<QLabel*>(QStringLiteral("statusText"))->text(),
              QStringLiteral("Something went wrong. Unable to download Quillmere."));

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("openInBrowser")) == 1; }));
    const QString expected = row.lookupSucceeded
                                 ? fake.imageUrl
                                 : QStringLiteral("https://%1/download").arg(settings::webHost);
    EXPECT_EQ(fake.calls.last(), QStringLiteral("openInBrowser ") + expected);
    EXPECT_TRUE(state().fields()._downloadFailed) << "stays failed for the rest of the run";
}

INSTANTIATE_TEST_SUITE_P(Steps, UnclassifiedFailure,
                         ::testing::Values(UnclassifiedCase{"LookupFails", true, false},
                                           UnclassifiedCase{"SavePathFails", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerFlow, FinalPieceInstallsFromTheSavePathAfterDownloadCompleted) {
    fake.pieces = {{400, 1000}, {1000, 1000}};
    QString lastBreadcrumbAtInstall;
    fake.whenInstalling = [&] { lastBreadcrumbAtInstall = test::breadcrumbMessages().last(); };
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("download returned")) == 1; }));

    EXPECT_EQ(callsFrom(fake.calls, QStringLiteral("download ")).mid(1),
              (QStringList{QStringLiteral("mountAndInstall ") + fake.savePath(),
                           QStringLiteral("download returned")}));
    EXPECT_EQ(lastBreadcrumbAtInstall, breadcrumbs::downloadCompleted());
    EXPECT_EQ(fake.imageOnDiskAtInstall, QList<bool>{true});
    EXPECT_TRUE(dialogs().isEmpty());
}

TEST_F(InstallerFlow, DetailLineSaysResumingWhileTheDownloadWaitsToResume) {
    // The second piece, the first after the resume, is still in the downloading look.
    fake.pieces = {{400, 1000}, {600, 1000}, {1000, 1000}};
    fake.resumeBeforePiece = 1;
    QString detailWhileResuming;
    fake.whileResuming = [&] { detailWhileResuming = state()._buildDetailText(); };
    QStringList detailAfterEachPiece;
    QList<bool> resumingAfterEachPiece;
    fake.afterEachPiece =
        [&] {
            detailAfterEachPiece << state()._buildDetailText();
            resumingAfterEachPiece
                << state().fields()._downloadDetail.value_or(DownloadDetail{}).resuming;
        };
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("download returned")) == 1; }));

    EXPECT_EQ(detailWhileResuming, QStringLiteral("Resuming\u2026"));
    ASSERT_EQ(detailAfterEachPiece.size(), 3);
    EXPECT_NE(detailAfterEachPiece[1], QStringLiteral("Resuming\u2026"))
        << "under way again at 60 %, still resuming";
    EXPECT_FALSE(resumingAfterEachPiece[1]);
    EXPECT_EQ(detailAfterEachPiece[2], QString()) << "installing: no detail line";
}

TEST_F(InstallerFlow, AnUpdateOfPartOfTheImageCarriesTheFullSizeToTheDetailLine) {
    fake.neededOfFullSize = std::pair<qint64, qint64>{1000, 300'000};
    fake.pieces = {{400, 1000}, {1000, 1000}};
    QList<std::optional<qint64>> fullSizeAfterEachPiece;
    fake.afterEachPiece =
        [&] {
            fullSizeAfterEachPiece
                << state().fields()._downloadDetail.value_or(DownloadDetail{}).fullSize;
        };
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("download returned")) == 1; }));

    ASSERT_FALSE(fullSizeAfterEachPiece.isEmpty());
    EXPECT_EQ(fullSizeAfterEachPiece.first(), std::optional<qint64>(300'000));
    EXPECT_EQ(fake.count(QStringLiteral("mountAndInstall")), 1) << "the last needed byte installs";
}

TEST_F(InstallerFlow, UnknownTotalShowsTheAmountAndInstallsOnceTheDownloadHasCompleted) {
    fake.pieces = {{4'000'000, -1}, {12'345'678, -1}};
    QStringList statusTexts;
    QList<double> progress;
    fake.afterEachPiece = [&] {
        statusTexts << state()._buildStatusText().text;
        progress << state().fields()._downloadProgress;
    };
    QString lastBreadcrumbAtInstall;
    fake.whenInstalling = [&] { lastBreadcrumbAtInstall = test::breadcrumbMessages().last(); };
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("mountAndInstall")) == 1; }));

    const QString prefix = QStringLiteral("Summoning your personal Unicorns: (Downloading) ");
    EXPECT_EQ(statusTexts,
              (QStringList{prefix + QStringLiteral("4.0 MB"), prefix + QStringLiteral("12.3 MB")}));
    EXPECT_EQ(progress, (QList<double>{0.0, 0.0}));
    EXPECT_EQ(callsFrom(fake.calls, QStringLiteral("download returned")),
              (QStringList{QStringLiteral("download returned"),
                           QStringLiteral("mountAndInstall ") + fake.savePath()}));
    EXPECT_EQ(lastBreadcrumbAtInstall, breadcrumbs::downloadCompleted());
    EXPECT_EQ(fake.imageOnDiskAtInstall, QList<bool>{true});
    EXPECT_TRUE(dialogs().isEmpty());
}

struct InstallFailureCase {
    const char* name;
    QList<FakePiece> pieces;
    QString installFailure;
    QString dialogTitle;
};

std::ostream& operator<<(std::ostream& out, const InstallFailureCase& row) {
    return out << row.name;
}

class InstallFailure : public InstallerFixture,
                       public ::testing::WithParamInterface<InstallFailureCase> {};

TEST_P(InstallFailure, DeletesTheImageAndReportsItAsAFailedDownload) {
    const InstallFailureCase& row = GetParam();
    fake.pieces = row.pieces;
    fake.installFailure = row.installFailure;
    test::CrashTrail captured;
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return !dialogs().isEmpty(); }));

    EXPECT_EQ(dialogTitles(), QStringList{row.dialogTitle});
    EXPECT_FALSE(QFile::exists(fake.savePath())) << "Retry must download the image again";
    EXPECT_TRUE(captured.anyMentions(marker + QStringLiteral("\nError: ") + row.installFailure));
    EXPECT_EQ(state().fields()._downloadProgress, 0.0);
    EXPECT_EQ(state()._buildStatusText().text,
              QStringLiteral("Summoning your personal Unicorns: (Downloading) 0.0%"));
    EXPECT_FALSE(state().fields()._downloadFailed);
}

const QList<FakePiece> knownTotal{{600, 1000}, {1000, 1000}};
const QList<FakePiece> unknownTotal{{600, -1}, {1000, -1}};
const QString copyFailed = QStringLiteral("cp ended with status 1");

INSTANTIATE_TEST_SUITE_P(
    Totals, InstallFailure,
    ::testing::Values(InstallFailureCase{"KnownTotalRefused", knownTotal, authorizationCanceled,
                                         QStringLiteral("Permission Error")},
                      InstallFailureCase{"KnownTotalOther", knownTotal, copyFailed,
                                         QStringLiteral("Network Error")},
                      InstallFailureCase{"UnknownTotalRefused", unknownTotal, authorizationCanceled,
                                         QStringLiteral("Permission Error")},
                      InstallFailureCase{"UnknownTotalOther", unknownTotal, copyFailed,
                                         QStringLiteral("Network Error")}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndWithoutInstallCase {
    const char* name;
    QList<FakePiece> pieces;
};

std::ostream& operator<<(std::ostream& out, const EndWithoutInstallCase& row) {
    return out << row.name;
}

class EndsWithoutInstalling : public InstallerFixture,
                              public ::testing::WithParamInterface<EndWithoutInstallCase> {};

TEST_P(EndsWithoutInstalling, NothingInstalledAndNoDialog) {
    fake.pieces = GetParam().pieces;
    showInstaller();
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("download returned")) == 1; }));
    settle();
    EXPECT_EQ(fake.count(QStringLiteral("mountAndInstall")), 0);
    EXPECT_TRUE(dialogs().isEmpty());
    EXPECT_FALSE(state().isAttemptRunning());
}

INSTANTIATE_TEST_SUITE_P(Bodies, EndsWithoutInstalling,
                         ::testing::Values(EndWithoutInstallCase{"EmptyBody", {}},
                                           EndWithoutInstallCase{"BodyShorterThanDeclared",
                                                                 {{500, 1000}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerFlow, AttemptsNeverOverlap) {
    FakeGate gate;
    fake.connectivityGate = &gate;
    showInstaller();
    ASSERT_TRUE(
        waitUntil([this] { return fake.count(QStringLiteral("checkInternetConnection")) == 1; }));

    state()._handleInstallation();
    state()._handleInstallation();
    settle();
    EXPECT_EQ(fake.count(QStringLiteral("isQMRunning")), 1);
    EXPECT_EQ(fake.count(QStringLiteral("checkInternetConnection")), 1);

    gate.open();
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("download returned")) == 1; }));
    ASSERT_TRUE(waitUntil([this] { return !state().isAttemptRunning(); }));
    state()._handleInstallation();
    EXPECT_EQ(fake.count(QStringLiteral("checkInternetConnection")), 2)
        << "a new attempt starts once the previous one has ended";
    ASSERT_TRUE(waitUntil([this] { return fake.count(QStringLiteral("download returned")) == 2; }));
}

}  // namespace
}  // namespace qm::screen::testing
