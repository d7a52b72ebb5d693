// The start-up breakdown (startup/startup_timeline.h) as the installer's program prints it: one
// line at the first frame of the content, with its moments in order and within the process's life,
// and nothing unless the environment asks for it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <optional>

namespace qm {
namespace {

constexpr int contentDelayMs = 300;

struct ChildRun {
    int exitCode = -1;
    QString standardError;
    qint64 elapsedMs = 0;  // from before the child's start to its end, as seen from here
};

ChildRun runChild(const std::optional<QString>& breakdown) {
    QProcess child;
    child.setProgram(QStringLiteral(QM_STARTUP_BREAKDOWN_CHILD));
    child.setArguments({QString::number(contentDelayMs)});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("QM_STARTUP_BREAKDOWN"));
    if (breakdown) {
        environment.insert(QStringLiteral("QM_STARTUP_BREAKDOWN"), *breakdown);
    }
    child.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    child.start();
    ChildRun run;
    if (!child.waitForFinished(20'000)) {
        child.kill();
        child.waitForFinished();
    }
    run.elapsedMs = clock.elapsed();
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.standardError = QString::fromLocal8Bit(child.readAllStandardError());
    return run;
}

QStringList breakdownLines(const QString& standardError) {
    QStringList lines;
    for (const QString& line : standardError.split(u'\n')) {
        if (line.startsWith(QStringLiteral("startup breakdown"))) {
            lines.append(line);
        }
    }
    return lines;
}

TEST(StartupBreakdown, OneLineAtTheContentsFirstFrameWithTheMomentsInOrder) {
    const ChildRun run = runChild(QStringLiteral("1"));
    ASSERT_EQ(run.exitCode, 0) << "the first-frame callback did not end the program: "
                               << run.standardError.toStdString();
    const QStringList lines = breakdownLines(run.standardError);
    ASSERT_EQ(lines.size(), 1) << run.standardError.toStdString();

    static const QRegularExpression shape(QStringLiteral(
        "^startup breakdown \\(ms since process start\\):((?: [a-z_]+=-?[0-9.]+)+)$"));
    const QRegularExpressionMatch match = shape.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    QStringList names;
    QList<double> values;
    for (const QString& field : match.captured(1).split(u' ', Qt::SkipEmptyParts)) {
        names.append(field.section(u'=', 0, 0));
        values.append(field.section(u'=', 1).toDouble());
    }
    ASSERT_EQ(names, (QStringList{QStringLiteral("loaded"), QStringLiteral("main"),
                                  QStringLiteral("application"), QStringLiteral("window"),
                                  QStringLiteral("first_frame"), QStringLiteral("cpu")}))
        << lines[0].toStdString();

    const double loaded = values[0];
    const double window = values[3];
    const double firstFrame = values[4];
    // Every moment lies within the child's life as this process saw it.
    EXPECT_GT(loaded, 0.0) << lines[0].toStdString();
    EXPECT_LE(firstFrame, static_cast<double>(run.elapsedMs)) << lines[0].toStdString();
    for (int i = 1; i < 5; ++i) {
        EXPECT_LE(values[i - 1], values[i]) << lines[0].toStdString();
    }
    // The frame is the content's, attached contentDelayMs after the window was shown, not the
    // window's own first paint.
    EXPECT_GE(firstFrame - window, contentDelayMs) << lines[0].toStdString();
    EXPECT_GT(values[5], 0.0) << "the CPU time: " << lines[0].toStdString();
}

TEST(StartupBreakdown, NothingIsPrintedUnlessTheEnvironmentAsks) {
    for (const std::optional<QString>& value :
         {std::optional<QString>{}, std::optional<QString>{QString()},
          std::optional<QString>{QStringLiteral("0")}}) {
        SCOPED_TRACE(value ? ("QM_STARTUP_BREAKDOWN='" + value->toStdString() + "'")
                           : std::string("QM_STARTUP_BREAKDOWN unset"));
        const ChildRun run = runChild(value);
        EXPECT_EQ(run.exitCode, 0)
            << "the first-frame callback runs all the same: " << run.standardError.toStdString();
        EXPECT_TRUE(breakdownLines(run.standardError).isEmpty()) << run.standardError.toStdString();
    }
}

}  // namespace
}  // namespace qm
