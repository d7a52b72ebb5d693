// The screen probe: the file it keeps says which alert is open, with its title and button as the
// widgets show them, and follows the screen when the alert closes.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "base/errors.h"
#include "installer_fixture.h"
#include "kit/large_push_button.h"
#include "screen_probe/screen_description.h"
#include "screen_probe/screen_probe.h"

namespace qm::screen::testing {
namespace {

// Positions and sizes vary with fonts and layout, so they are cut out before texts are compared: a
// line ending in "default at 460,300 80x44" then ends in "default". Coordinates may be negative,
// sizes not.
QString withoutGeometry(QString description) {
    static const QRegularExpression geometry(QStringLiteral(" at -?\\d+,-?\\d+ \\d+x\\d+"));
    return description.remove(geometry);
}

// The lines of the first alert block in a description, the alert's own line first.
QStringList alertBlock(const QString& description) {
    QStringList block;
    for (const QString& line : description.split(u'\n', Qt::SkipEmptyParts)) {
        // The alert's line is itself indented, hence trimmed(). Lines before it are skipped, those
        // indented by four or more spaces after it belong to it, and the first line that is
        // neither ends the block. Line breaks inside a label are written as \n, so splitting on
        // real ones never cuts a text in two.
        if (line.trimmed().startsWith(QStringLiteral("alert "))) {
            block.append(line);
        } else if (!block.isEmpty() && line.startsWith(QStringLiteral("    "))) {
            block.append(line);
        } else if (!block.isEmpty()) {
            break;
        }
    }
    return block;
}

// The installer window with a probe writing into a scratch folder.
class ScreenProbeFixture : public InstallerFixture {
protected:
    void SetUp() override {
        InstallerFixture::SetUp();
        // A fatal failure here makes gtest skip the test body, so the body never meets an unset
        // probe. TearDown still runs, and reset() on an empty pointer does nothing.
        ASSERT_TRUE(folder.isValid());
        probe =
            std::make_unique<screen_probe::ScreenProbe>(folder.filePath(QStringLiteral("screen")));
    }

    void TearDown() override {
        // The reverse order of SetUp: the probe goes while the base fixture's installer still
        // stands. The scratch folder outlives both and is removed with the fixture.
        probe.reset();
        InstallerFixture::TearDown();
    }

    // A file that is missing or cannot be opened reads as empty text, which the waiting code takes
    // as not written yet.
    QString written() const {
        QFile file(probe->file());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Waits until the file holds a description for which predicate holds; that description.
    QString writtenWhen(const std::function<bool(const QString&)>& predicate) {
        // Keeps the very text the predicate accepted, so a later write by the probe cannot change
        // what the caller checks. The predicate is also called with empty text before the first
        // write, so one that asks for something to be absent must reject empty text itself.
        QString text;
        const bool held = waitUntil([&] {
            text = written();
            return predicate(text);
        });
        EXPECT_TRUE(held) << "the probe's file never got there; last written:\n"
                          << text.toStdString();
        return text;
    }

    QTemporaryDir folder;
    std::unique_ptr<screen_probe::ScreenProbe> probe;
};

// alert holds the expected lines with the geometry already removed, indentation included.
struct ProbeCase {
    const char* name;
    QString errorText;
    QStringList alert;
};

std::ostream& operator<<(std::ostream& out, const ProbeCase& row) {
    return out << row.name;
}

// The error's text alone decides the dialog: the network and permission errors offer Retry, and a
// text that matches neither gets the general alert with Close.
const ProbeCase probeCases[] = {
    {"NetworkFailure",
     QString::fromUtf8(networkErrorMarker) + QStringLiteral("\nError: Connection refused"),
     {QStringLiteral("  alert \"Network Error\""), QStringLiteral("    label \"Network Error\""),
      QStringLiteral("    label \"Please check your internet connection and try again.\""),
      QStringLiteral("    button \"Retry\" default")}},
    {"RefusedAuthorization",
     QStringLiteral("NativeError: The authorization was canceled by the user"),
     {QStringLiteral("  alert \"Permission Error\""),
      QStringLiteral("    label \"Permission Error\""),
      QStringLiteral("    label \"Please grant permission to install.\""),
      QStringLiteral("    button \"Retry\" default")}},
    {"AnythingElse",
     QStringLiteral("No release for this processor in the manifest"),
     {QStringLiteral("  alert \"Something Went Wrong\""),
      QStringLiteral("    label \"Something Went Wrong\""),
      QStringLiteral("    label \"An unexpected error occurred.\\nPlease try again.\""),
      QStringLiteral("    button \"Close\" default")}},
};

class ProbedErrorDialogs : public ScreenProbeFixture,
                           public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbedErrorDialogs, TheFileShowsTheOpenAlertWithItsButtonWhereItIs) {
    showIdleInstaller();
    state()._showErrorDialog(Error(GetParam().errorText));

    const QString description =
        writtenWhen([](const QString& text) { return text.contains(QStringLiteral("alert ")); });
    EXPECT_TRUE(description.startsWith(QStringLiteral("window \"Quillmere Installer\"\n")))
        << description.toStdString();
    // Keeps the geometry, which the click check below needs; the comparison uses a stripped copy.
    const QStringList block = alertBlock(description);
    EXPECT_EQ(alertBlock(withoutGeometry(description)), GetParam().alert)
        << description.toStdString();

    // A click at the middle of the rectangle written for the button lands on that button.
    ASSERT_FALSE(block.isEmpty());
    // The button is the last line of the block and its rectangle ends that line, hence the $. The
    // captures are x, y, width and height.
    const QRegularExpressionMatch at =
        QRegularExpression(QStringLiteral(" at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)$"))
            .match(block.last());
    ASSERT_TRUE(at.hasMatch()) << block.last().toStdString();
    // For example, 460,300 80x44 gives the point 460 + 40, 300 + 22, that is 500,322.
    const QPoint middle(at.captured(1).toInt() + at.captured(3).toInt() / 2,
                        at.captured(2).toInt() + at.captured(4).toInt() / 2);
    ASSERT_EQ(dialogs().size(), 1);
    // widgetAt() takes global screen coordinates and returns the topmost widget there, so this
    // holds only if the file gives global positions and nothing covers the button.
    EXPECT_EQ(QApplication::widgetAt(middle), dialogs().first()->button());
}

INSTANTIATE_TEST_SUITE_P(Errors, ProbedErrorDialogs, ::testing::ValuesIn(probeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenProbeFixture, AfterCloseTheFileShowsTheManualDownloadButtonAndNoAlert) {
    showIdleInstaller();
    state()._showErrorDialog(Error(QStringLiteral("Could not create the temporary folder")));
    // Without this wait, the next one could be met by a description written before the alert
    // opened.
    writtenWhen([](const QString& text) { return text.contains(QStringLiteral("alert ")); });

    QTest::mouseClick(dialogs().first()->button(), Qt::LeftButton);

    // A missing file contains no alert either, so the text must also be non-empty.
    const QString description = withoutGeometry(writtenWhen([](const QString& text) {
        return !text.isEmpty() && !text.contains(QStringLiteral("alert "));
    }));
    // The line breaks and the two spaces pin this to a whole line directly under the window, not
    // to a label inside an alert.
    EXPECT_TRUE(description.contains(
        QStringLiteral("\n  label \"Something went wrong. Unable to download Quillmere.\"\n")))
        << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("\n  button \"Download Manually\"\n")))
        << description.toStdString();
}

TEST(ScreenDescription, VisibleLabelsAndButtonsInReadingOrderWithTheirStates) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Main \"window\""));
    window.setGeometry(100, 80, 300, 240);
    auto* column = new QVBoxLayout(&window);
    auto* picture = new QLabel(&window);  // no text: left out
    picture->setPixmap(QPixmap(8, 8));
    column->addWidget(picture);
    column->addWidget(new QLabel(QStringLiteral("Two lines,\nback\\slash"), &window));
    auto* hidden = new QLabel(QStringLiteral("Hidden"), &window);
    column->addWidget(hidden);
    // Hidden after joining the layout, so it is left out for its state and not for lacking a
    // place.
    hidden->hide();
    auto* go = new QPushButton(QStringLiteral("Go"), &window);
    go->setDefault(true);
    column->addWidget(go);
    auto* row = new QHBoxLayout();
    column->addLayout(row);
    // A button without text is written with an empty text followed by its accessible name.
    auto* symbol = new QPushButton(&window);
    symbol->setAccessibleName(QStringLiteral("Close window"));
    row->addWidget(symbol);
    auto* off = new QPushButton(QStringLiteral("Off"), &window);
    off->setEnabled(false);
    row->addWidget(off);
    window.show();
    QWidget hiddenWindow;
    hiddenWindow.setWindowTitle(QStringLiteral("Never shown"));
    settle();

    // The hidden window comes first in the list and must add nothing, not even an empty line.
    // Quotes, backslashes and line breaks inside texts are escaped, which keeps one widget to one
    // line, and the two buttons sharing a row are listed from left to right.
    EXPECT_EQ(withoutGeometry(screen_probe::describeWindows({&hiddenWindow, &window})),
              QStringLiteral("window \"Main \\\"window\\\"\"\n"
                             "  label \"Two lines,\\nback\\\\slash\"\n"
                             "  button \"Go\" default\n"
                             "  button \"\" named \"Close window\"\n"
                             "  button \"Off\" disabled\n"));
    EXPECT_TRUE(screen_probe::describeWindows({&hiddenWindow}).isEmpty());
}

}  // namespace
}  // namespace qm::screen::testing
