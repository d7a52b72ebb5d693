// The installer screen's looks: status line, progress bar, detail line and manual download button
// drawn from the state's fields, and the column's measures.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <limits>

#include "fake_installer_steps.h"
#include "installer_window.h"
#include "picture_checks.h"
#include "screen/logo.h"
#include "screen/progress_bar.h"
#include "screen/screen_constants.h"
#include "screen_test_support.h"

namespace qm::screen::testing {
namespace {

const QString downloading = QStringLiteral("Summoning your personal Unicorns: (Downloading) ");
const QString installing = QStringLiteral("Magical Unicorns are installing Quillmere...");
const QString failed = QStringLiteral("Something went wrong. Unable to download Quillmere.");
constexpr QRgb white = 0xFFFFFFFF;
constexpr QRgb red = 0xFFF44336;
constexpr QRgb black = 0xFF000000;
// Ordered comparisons with it are false, so code that tests progress < threshold takes the other
// branch. The table expects the installing text with an empty bar for it.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The third argument of fieldsOf when the total size is known: the status line then shows a
// percentage. A byte count there, even 0, makes it show megabytes instead.
constexpr std::nullopt_t known = std::nullopt;

// Fields not set here keep the defaults of MainAppFields, the download detail among them;
// withDetail adds that afterwards.
MainAppFields fieldsOf(double progress, bool failed, std::optional<qint64> bytesOfUnknownTotal) {
    MainAppFields fields;
    fields._downloadProgress = progress;
    fields._downloadFailed = failed;
    fields._bytesOfUnknownTotal = bytesOfUnknownTotal;
    return fields;
}

// One state of the fields and what the widgets must make of it. barValue is the share after
// clamping and may differ from the progress put in: 1.7 gives 1.0, and -0.25 gives 0.0 although
// the text still says -25.0%.
struct LookCase {
    const char* name;
    MainAppFields fields;
    QString statusText;
    QRgb statusColour;
    double barValue;
};

// Lets gtest print a failing parameter by its name; without it the struct would be printed as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const LookCase& look) {
    return out << look.name;
}

MainAppFields progressOf(double progress) {
    return fieldsOf(progress, false, known);
}

const LookCase lookCases[] = {
    {"Start", progressOf(0.0), downloading + QStringLiteral("0.0%"), white, 0.0},
    {"Share", progressOf(0.4567), downloading + QStringLiteral("45.7%"), white, 0.4567},
    {"RoundsUpToNearestTenth", progressOf(0.12351), downloading + QStringLiteral("12.4%"), white,
     0.12351},
    {"JustBelowThreshold", progressOf(0.98996), downloading + QStringLiteral("99.0%"), white,
     0.98996},
    {"AtThreshold", progressOf(0.99), installing, white, 0.99},
    {"Complete", progressOf(1.0), installing, white, 1.0},
    {"NotANumber", progressOf(notANumber), installing, white, 0.0},
    {"AboveOneHeldToFull", progressOf(1.7), installing, white, 1.0},
    {"NegativeHeldToEmpty", progressOf(-0.25), downloading + QStringLiteral("-25.0%"), white, 0.0},
    {"UnknownTotalShowsMegabytes", fieldsOf(0.0, false, 12'345'678),
     downloading + QStringLiteral("12.3 MB"), white, 0.0},
    {"UnknownTotalNothingYet", fieldsOf(0.0, false, 0), downloading + QStringLiteral("0.0 MB"),
     white, 0.0},
    {"FailedWhateverTheProgress", fieldsOf(0.5, true, known), failed, red, 0.5},
    {"FailedAboveThreshold", fieldsOf(0.995, true, known), failed, red, 0.995},
    {"FailedDuringUnknownTotal", fieldsOf(0.0, true, 5'000'000), failed, red, 0.0},
};

// The leading :: is needed because a bare testing in here means qm::screen::testing. Instantiated,
// this suite is called Fields/ScreenLook, so the plain tests named ScreenLook further down do not
// clash with its fixture.
class ScreenLook : public ::testing::TestWithParam<LookCase> {};

TEST_P(ScreenLook, StatusLineBarAndButtonFollowTheFields) {
    const LookCase& look = GetParam();
    FakeInstallerSteps fake;
    MainApp screen(fake.steps());
    screen.state()->setState([&](MainAppFields& fields) { fields = look.fields; });
    settle();  // the redraw is scheduled, not immediate

    const auto* status = screen.findChild<QLabel*>(QStringLiteral("statusText"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), look.statusText);
    EXPECT_EQ(status->palette().color(QPalette::WindowText).rgba(), look.statusColour);

    const auto* bar = screen.findChild<ProgressBar*>(QStringLiteral("progressBar"));
    ASSERT_NE(bar, nullptr);
    // The bar carries its share twice, as an exact double in its look and as an integer counted in
    // ProgressBar::steps, and the two must agree after rounding.
    EXPECT_DOUBLE_EQ(bar->look().value, look.barValue);
    EXPECT_LT(bar->minimum(), bar->maximum()) << "a bar with an empty range is indeterminate";
    EXPECT_EQ(bar->value(), std::lround(look.barValue * ProgressBar::steps));
    EXPECT_EQ(bar->accessibleName(), QStringLiteral("Download progress"));

    const auto* button = screen.findChild<QPushButton*>(QStringLiteral("manualDownloadButton"));
    ASSERT_NE(button, nullptr);
    // The screen is never shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() tells whether the button would appear once the screen did.
    EXPECT_EQ(button->isVisibleTo(&screen), look.fields._downloadFailed);
}

// The case name becomes the end of the test's name, as in
// Fields/ScreenLook.StatusLineBarAndButtonFollowTheFields/Start, so it must be unique in the table
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Fields, ScreenLook, ::testing::ValuesIn(lookCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No event loop turn happens between the two changes, so the label must still read 0.0% right
// after them. Once settle() runs the queued redraw, the label shows the fields as they are then,
// 0.5, and not the 0.25 in between.
TEST(ScreenLook, ManyChangesInOneTurnRedrawOnceWithTheLast) {
    FakeInstallerSteps fake;
    MainApp screen(fake.steps());
    const auto* status = screen.findChild<QLabel*>(QStringLiteral("statusText"));
    screen.state()->setState([](MainAppFields& fields) { fields._downloadProgress = 0.25; });
    screen.state()->setState([](MainAppFields& fields) { fields._downloadProgress = 0.5; });
    EXPECT_EQ(status->text(), downloading + QStringLiteral("0.0%"))
        << "redrawn before the loop ran";
    settle();
    EXPECT_EQ(status->text(), downloading + QStringLiteral("50.0%"));
}

TEST(ScreenLook, ColumnKeepsItsMeasuresAndIsCentred) {
    FakeInstallerSteps fake;
    InstallerWindow installer(fake.steps());
    // Only a failure brings up the manual download button, and it has to take its place in the
    // layout for its gap and the vertical centring to be measured.
    installer.state().setState([](MainAppFields& fields) { fields._downloadFailed = true; });
    installer.window().show();
    settle();

    MainApp& screen = installer.screen();
    const QWidget* logo = screen.findChild<QLabel*>(QStringLiteral("logo"));
    const QWidget* bar = screen.findChild<ProgressBar*>(QStringLiteral("progressBar"));
    const QWidget* status = screen.findChild<QLabel*>(QStringLiteral("statusText"));
    const QWidget* button = screen.findChild<QPushButton*>(QStringLiteral("manualDownloadButton"));

    EXPECT_EQ(screen.geometry(), installer.window().rect()) << "the screen fills the window";
    EXPECT_EQ(logo->size(), QSize(100, 100));
    EXPECT_EQ(logo->geometry().center().x(), screen.rect().center().x());
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, hence the further -
    // 1 in these gaps: a bar starting at row 120 under a logo whose last row is 99 leaves 20 free
    // rows.
    EXPECT_EQ(bar->geometry().top() - logo->geometry().bottom() - 1, 20);
    EXPECT_EQ(bar->x(), 20);
    // Leaves 20 pixels on either side: a screen 600 wide has a bar 560 wide.
    EXPECT_EQ(bar->width(), screen.width() - 40);
    EXPECT_EQ(status->geometry().top() - bar->geometry().bottom() - 1, 40);
    EXPECT_EQ(button->geometry().top() - status->geometry().bottom() - 1, 30);
    EXPECT_GE(button->width(), 44);
    EXPECT_GE(button->height(), 44);
    EXPECT_EQ(button->font().pixelSize(), 14);
    EXPECT_EQ(status->font().pixelSize(), 15);
    // One pixel of slack, as an odd and an even width cannot share an exact centre.
    EXPECT_NEAR(button->geometry().center().x(), screen.rect().center().x(), 1);
    // Centred vertically: as much room above the logo as below the button.
    EXPECT_NEAR(logo->y(), screen.height() - button->geometry().bottom() - 1, 1);
    // This point lies left of the bar's 20 pixel margin, so it shows the background, which must be
    // opaque black.
    EXPECT_EQ(screen.grab().toImage().pixel(5, screen.height() - 5), 0xFF000000u);
}

// The logo compiled into the library is the shipped drawing, pixel for pixel, with enough pixels
// for its 100×100 place on a display of twice the density.
TEST(ScreenLook, LogoIsTheShippedDrawing) {
    const QPixmap logo = logoPixmap();
    ASSERT_FALSE(logo.isNull());
    EXPECT_GE(logo.width(), 200);
    EXPECT_EQ(logo.width(), logo.height());
    const QImage shipped(QStringLiteral(QM_LOGO_PNG));
    ASSERT_FALSE(shipped.isNull());
    // QImage's == also compares the format, so both sides are brought to the same one before their
    // pixels are compared.
    EXPECT_EQ(logo.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              shipped.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// The saved screenshots are checked against the widgets: the status line drawn in its colour and
// never in the other one, the bar filled up to its share and no further, the detail line drawn in
// its grey only while it has something to say, the manual download button drawn only after a
// failure.
struct ScreenshotCase {
    const char* name;
    MainAppFields fields;
    QRgb statusColour;
    double barShare;
    bool detailShown;
    bool buttonShown;
};

std::ostream& operator<<(std::ostream& out, const ScreenshotCase& shot) {
    return out << shot.name;
}

// The installing and failed cases get a detail as well, although none may be drawn there: the line
// must depend on the look and not just on there being data.
MainAppFields withDetail(MainAppFields fields) {
    fields._downloadDetail = DownloadDetail{120'400'000, 301'200'000, 24'100'000.0, false, {}};
    return fields;
}

const ScreenshotCase screenshotCases[] = {
    {"look_downloading", progressOf(0.4567), white, 0.4567, false, false},
    {"look_downloading_detail", withDetail(progressOf(0.4)), white, 0.4, true, false},
    {"look_downloading_unknown_total", fieldsOf(0.0, false, 48'213'504), white, 0.0, false, false},
    {"look_installing", withDetail(progressOf(0.995)), white, 0.995, false, false},
    {"look_failed", withDetail(fieldsOf(0.0, true, known)), red, 0.0, false, true},
};

class Screenshot : public ::testing::TestWithParam<ScreenshotCase> {};

TEST_P(Screenshot, ShowsStatusColourBarShareAndButton) {
    const ScreenshotCase& shot = GetParam();
    FakeInstallerSteps fake;
    InstallerWindow installer(fake.steps());
    installer.state().setState([&](MainAppFields& fields) { fields = shot.fields; });
    installer.window().show();
    settle();
    const QImage picture = saveScreenshot(&installer.window(), QString::fromUtf8(shot.name));
    // Widget rectangles are used below as picture coordinates, which holds only at a device pixel
    // ratio of 1. At a ratio of 2 the picture would be twice the size, so the test stops here.
    ASSERT_EQ(picture.size(), installer.window().size());

    const QWidget* window = &installer.window();
    MainApp& screen = installer.screen();
    const QRect status = rectIn(screen.findChild<QLabel*>(QStringLiteral("statusText")), window);
    const QRgb otherColour = shot.statusColour == white ? red : white;
    EXPECT_GT(pixelsNear(picture, status, shot.statusColour, 8), 20)
        << "the status line is not drawn in its colour";
    // The wider tolerance also catches shades close to the other colour, yet smoothed text cannot
    // trip it: a match with red needs a red channel of at least 204 beside a green of at most 107,
    // which no grey has.
    EXPECT_EQ(pixelsNear(picture, status, otherColour, 40), 0)
        << "the status line shows the other colour";

    const QRect bar = rectIn(screen.findChild<ProgressBar*>(QStringLiteral("progressBar")), window);
    const int row = bar.center().y();
    // The cast drops the fraction: a bar at 20 that is 560 wide with share 0.4567 gives 20 + 255 =
    // 275.
    const int fillEnd = bar.left() + static_cast<int>(bar.width() * shot.barShare);
    const QRgb fill = progressFillColour;
    // The strip starts 8 pixels inside the bar and stops 4 short of fillEnd, which keeps the ends
    // and the rounding out of the count; for fillEnd 275 it is 243 pixels long and all must match.
    // A share of 0 would give a length of -12, which no count can equal, so small shares are
    // skipped.
    if (shot.barShare > 0.05) {
        EXPECT_EQ(pixelsNear(picture, QRect(bar.left() + 8, row, fillEnd - 4 - bar.left() - 8, 1),
                             fill, 4),
                  fillEnd - 4 - bar.left() - 8)
            << "the bar is not filled up to its share";
    }
    // Near a full bar nothing is left to look at: at 0.995 of 560 pixels this strip would have a
    // width of -2. The tolerance of 60 is wide so that a paler or darker fill is noticed too.
    if (shot.barShare < 0.95) {
        EXPECT_EQ(
            pixelsNear(picture, QRect(fillEnd + 4, row, bar.right() - fillEnd - 4, 1), fill, 60), 0)
            << "the bar is filled beyond its share";
    }

    // Counts the pixels that are not exactly opaque black. The area is clipped before its size is
    // taken, as the part outside the picture would otherwise count as drawn.
    const auto drawnIn = [&picture](const QRect& area) {
        const QRect inside = area & picture.rect();
        return inside.width() * inside.height() - pixelsNear(picture, inside, black, 0);
    };
    const QRect detail =
        rectIn(screen.findChild<QLabel*>(QStringLiteral("downloadDetail")), window);
    if (shot.detailShown) {
        EXPECT_GT(pixelsNear(picture, detail, detailTextColour, 8), 20)
            << "the detail line is not drawn in its grey";
        EXPECT_EQ(pixelsBrighterThan(picture, detail, detailTextColour, 8), 0)
            << "the detail line is drawn brighter than its grey";
    } else {
        EXPECT_EQ(drawnIn(detail), 0) << "a detail line is drawn in a look that has none";
    }

    // Below the status line only the detail line (while shown) and the button may be drawn.
    const QRect belowStatus(0, status.bottom() + 1, picture.width(),
                            picture.height() - status.bottom() - 1);
    // The detail line's rectangle lies within belowStatus, so its pixels are taken out before
    // judging the rest.
    const int drawnBelowStatus = drawnIn(belowStatus) - (shot.detailShown ? drawnIn(detail) : 0);
    if (shot.buttonShown) {
        // 44 * 44 / 2 is 968 pixels, half the area of the smallest button the column test accepts.
        EXPECT_GT(drawnBelowStatus, 44 * 44 / 2) << "no button drawn below the status line";
    } else {
        EXPECT_EQ(drawnBelowStatus, 0) << "something is drawn below the status line";
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, Screenshot, ::testing::ValuesIn(screenshotCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::screen::testing
