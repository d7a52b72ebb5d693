// The detail line under the status text: its texts, the speed it shows, and where and how the
// screen draws it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "fake_installer_steps.h"
#include "installer_window.h"
#include "screen/download_detail.h"
#include "screen/transfer_rate.h"
#include "screen_test_support.h"

namespace qm::screen::testing {
namespace {

using std::chrono::milliseconds;

// Not the same as a speed of 0.0. Without a speed the line stays empty, while a stalled download
// shows "0.0 MB/s" and leaves out only the time.
constexpr std::optional<double> noSpeedYet = std::nullopt;

struct DetailCase {
    const char* name;
    // In order: bytes received, total bytes or -1 if unknown, bytes per second, whether it is
    // resuming, and for an update the size of the whole image.
    DownloadDetail detail;
    const char16_t* text;
};

std::ostream& operator<<(std::ostream& out, const DetailCase& c) {
    return out << c.name;
}

// The time left is the missing bytes over the speed: (301.2 - 120.4) / 24.1 is 7.5, shown as 8 s.
// 90 s becomes 2 min but 61 s becomes 1 min, so minutes go to the nearest. 3590 s would round to
// 60 min and is shown as 1 h. An update names the bytes needed, not those received, yet counts
// from both: (14.2 - 3.0) / 2.0 is 5.6, shown as 6 s.
const DetailCase detailCases[] = {
    {"secondsLeft",
     {120'400'000, 301'200'000, 24'100'000.0, false, {}},
     u"120.4 MB of 301.2 MB · 24.1 MB/s · about 8 s left"},
    {"minutesLeft",
     {0, 9'000'000, 100'000.0, false, {}},
     u"0.0 MB of 9.0 MB · 0.1 MB/s · about 2 min left"},
    {"justUnderAMinute",
     {0, 5'890'000, 100'000.0, false, {}},
     u"0.0 MB of 5.9 MB · 0.1 MB/s · about 59 s left"},
    {"justOverAMinute",
     {0, 6'100'000, 100'000.0, false, {}},
     u"0.0 MB of 6.1 MB · 0.1 MB/s · about 1 min left"},
    {"hoursLeft",
     {1'000'000, 4'001'000'000, 1'000'000.0, false, {}},
     u"1.0 MB of 4001.0 MB · 1.0 MB/s · about 1 h left"},
    {"almostAnHourIsAnHour",
     {0, 3'590'000'000, 1'000'000.0, false, {}},
     u"0.0 MB of 3590.0 MB · 1.0 MB/s · about 1 h left"},
    {"partOfASecondIsASecond",
     {299'900'000, 300'000'000, 50'000'000.0, false, {}},
     u"299.9 MB of 300.0 MB · 50.0 MB/s · about 1 s left"},
    {"stalledShowsNoTimeLeft",
     {120'400'000, 301'200'000, 0.0, false, {}},
     u"120.4 MB of 301.2 MB · 0.0 MB/s"},
    {"unknownTotal", {120'400'000, -1, 24'100'000.0, false, {}}, u"120.4 MB · 24.1 MB/s"},
    {"firstSecondShowsNothing", {1'000'000, 301'200'000, noSpeedYet, false, {}}, u""},
    {"resuming", {120'400'000, 301'200'000, 24'100'000.0, true, {}}, u"Resuming…"},
    {"resumingBeforeAnySpeed", {0, 301'200'000, noSpeedYet, true, {}}, u"Resuming…"},
    {"updateSaysWhatShareIsNeeded",
     {3'000'000, 14'200'000, 2'000'000.0, false, 301'200'000},
     u"14.2 MB of 301.2 MB needed · 2.0 MB/s · about 6 s left"},
    {"updateResuming", {3'000'000, 14'200'000, 2'000'000.0, true, 301'200'000}, u"Resuming…"},
};

class DetailTexts : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DetailTexts, SayHowMuchHowFastAndHowLong) {
    EXPECT_EQ(downloadDetailText(GetParam().detail), QString::fromUtf16(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Cases, DetailTexts, ::testing::ValuesIn(detailCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransferRate, WaitsASecondThenSmoothsOverItsWindow) {
    // The first argument is the window the speed is averaged over, the second the time that must
    // pass before there is a speed at all.
    TransferRate rate(milliseconds(5000), milliseconds(1000));
    rate.add(0, milliseconds(0));
    rate.add(500'000, milliseconds(500));
    EXPECT_FALSE(rate.bytesPerSecond()) << "no speed in the first second";
    rate.add(1'000'000, milliseconds(1000));
    ASSERT_TRUE(rate.bytesPerSecond());
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 1'000'000.0);
    // A burst is averaged with the seconds before it, not shown alone.
    for (int second = 2; second <= 6; ++second) {
        rate.add(second * 1'000'000, milliseconds(second * 1000));
    }
    rate.add(16'000'000, milliseconds(7000));
    // The window reaches back from 7 s to the sample at 2 s, which had 2,000,000 bytes. The burst
    // of 10,000,000 in one second thus shows as 2,800,000 a second.
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), (16'000'000.0 - 2'000'000.0) / 5.0);
    // Samples older than the window no longer count.
    rate.add(16'000'000, milliseconds(20000));
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 0.0);
    rate.clear();
    // After clear() a single sample gives no speed, so the wait of the first second begins again.
    rate.add(0, milliseconds(30000));
    EXPECT_FALSE(rate.bytesPerSecond());
}

// The figures are those of the "secondsLeft" case, so the screen must show the same text.
MainAppFields downloadingFields(double progress, bool resuming) {
    MainAppFields fields;
    fields._downloadProgress = progress;
    fields._downloadDetail = DownloadDetail{120'400'000, 301'200'000, 24'100'000.0, resuming, {}};
    return fields;
}

struct LookCase {
    const char* name;
    MainAppFields fields;
    const char16_t* detail;
};

std::ostream& operator<<(std::ostream& out, const LookCase& c) {
    return out << c.name;
}

MainAppFields withFailure(MainAppFields fields) {
    fields._downloadFailed = true;
    return fields;
}

// Every row but the last has a detail in its fields. "installing" differs from "downloading" only
// in its progress, 0.995 against 0.4, and "failed" only in its flag, so the screen itself must
// decide when to hide the line.
const LookCase lookCases[] = {
    {"downloading", downloadingFields(0.4, false),
     u"120.4 MB of 301.2 MB · 24.1 MB/s · about 8 s left"},
    {"resuming", downloadingFields(0.4, true), u"Resuming…"},
    {"installing", downloadingFields(0.995, false), u""},
    {"failed", withFailure(downloadingFields(0.4, false)), u""},
    {"noDownload", MainAppFields{}, u""},
};

class DetailLine : public ::testing::TestWithParam<LookCase> {};

TEST_P(DetailLine, ShowsOnlyInTheDownloadingLook) {
    FakeInstallerSteps fake;
    MainApp screen(fake.steps());
    // Replaces all the fields at once, so nothing of the initial state remains.
    screen.state()->setState([&](MainAppFields& fields) { fields = GetParam().fields; });
    settle();
    const auto* detail = screen.findChild<QLabel*>(QStringLiteral("downloadDetail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), QString::fromUtf16(GetParam().detail));
    // Assistive tools read the accessible name, so it has to change and empty together with the
    // visible text.
    EXPECT_EQ(detail->accessibleName(), detail->text());
}

INSTANTIATE_TEST_SUITE_P(Looks, DetailLine, ::testing::ValuesIn(lookCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DetailLine, SitsSmallAndGreyInTheGapBelowTheStatusText) {
    FakeInstallerSteps fake;
    InstallerWindow installer(fake.steps());
    installer.state().setState([](MainAppFields& fields) {
        fields = withFailure(downloadingFields(0.4, false));  // shows the button below
    });
    // The geometry below is read from the shown window, after settle() has let the layout finish.
    installer.window().show();
    settle();
    MainApp& screen = installer.screen();
    const QWidget* status = screen.findChild<QLabel*>(QStringLiteral("statusText"));
    const auto* detail = screen.findChild<QLabel*>(QStringLiteral("downloadDetail"));
    const QWidget* button = screen.findChild<QPushButton*>(QStringLiteral("manualDownloadButton"));

    EXPECT_EQ(detail->font().pixelSize(), 12);
    // The value is in ARGB order, so the leading FF means fully opaque.
    EXPECT_EQ(detail->palette().color(QPalette::WindowText).rgba(), 0xFF8E8E93u);
    EXPECT_GT(detail->geometry().top(), status->geometry().bottom());
    EXPECT_LT(detail->geometry().bottom(), button->geometry().top());
    EXPECT_GE(detail->height(), detail->fontMetrics().height());
    // The gap itself keeps its height: the column is laid out as without the line.
    EXPECT_EQ(button->geometry().top() - status->geometry().bottom() - 1, 30);
    EXPECT_EQ(detail->width(), status->width());
}

}  // namespace
}  // namespace qm::screen::testing
