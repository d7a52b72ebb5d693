// The breadcrumb trace that timing benches read from the installer's standard error.
#include "crash/breadcrumb_trace.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <string>

#include "crash/crash_reporter.h"

namespace qm::crash {
namespace {

struct TraceCase {
    const char* name;
    QString message;
    // The complete expected output in UTF-8, line break included.
    QByteArray line;
};

class BreadcrumbTraceLine : public ::testing::TestWithParam<TraceCase> {};

TEST_P(BreadcrumbTraceLine, IsOneLineWithTheUtcTimeInMilliseconds) {
    // 09:30:05.007 at UTC+2 is 07:30:05.007 UTC.
    const QDateTime local(QDate(2026, 12, 16), QTime(9, 30, 5, 7), Qt::OffsetFromUTC, 2 * 3600);
    // The breadcrumb is built from its message and a time that carries its own offset, so the
    // result does not depend on the time zone of the machine.
    EXPECT_EQ(breadcrumbTraceLine({GetParam().message, local}), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BreadcrumbTraceLine,
    ::testing::Values(
        TraceCase{"Plain", QStringLiteral("Download completed"),
                  "breadcrumb 2026-12-16T07:30:05.007Z Download completed\n"},
        TraceCase{"PathWithSpacesAndUtf8", QStringLiteral("DMG mounted at /tmp/a b/Qu\u00efllmere"),
                  "breadcrumb 2026-12-16T07:30:05.007Z DMG mounted at /tmp/a b/Qu\xc3\xafllmere\n"},
        TraceCase{"LineBreaksBecomeSpaces", QStringLiteral("first\nsecond\r\nthird"),
                  "breadcrumb 2026-12-16T07:30:05.007Z first second  third\n"}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// The reporter writes the trace only when asked to, and only while it is enabled.
class BreadcrumbTraceOption : public ::testing::TestWithParam<bool> {
protected:
    // The reporter's state is global to the process, so it must not stay enabled for the next
    // test.
    void TearDown() override { resetForTesting(); }
};

TEST_P(BreadcrumbTraceOption, WritesEachBreadcrumbOnlyWhenSet) {
    const bool trace = GetParam();
    // Clears whatever an earlier test in this process left behind, since the breadcrumbs are
    // counted at the end.
    resetForTesting();
    start(
        [trace](Options& options) {
            // Nothing listens on the discard port; no event is captured, so nothing is sent.
            options.dsn = QStringLiteral("http://trace@127.0.0.1:9/1");
            options.traceBreadcrumbs = trace;
        },
        {});
    ::testing::internal::CaptureStderr();
    // Standard error is captured only from here on, after the reporter has started, so output from
    // the start is not part of the text examined.
    addBreadcrumb(QStringLiteral("Internet connection verified"));
    addBreadcrumb(QStringLiteral("Download completed"));
    const QString written = QString::fromStdString(::testing::internal::GetCapturedStderr());

    // MultilineOption lets ^ and $ match at every line, so unrelated lines on standard error are
    // skipped. The group captures the message after the time.
    const QRegularExpression lines(
        QStringLiteral("^breadcrumb \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z (.*)$"),
        QRegularExpression::MultilineOption);
    QStringList traced;
    for (auto match = lines.globalMatch(written); match.hasNext();) {
        traced.append(match.next().captured(1));
    }
    const QStringList expected = trace ? QStringList{QStringLiteral("Internet connection verified"),
                                                     QStringLiteral("Download completed")}
                                       : QStringList{};
    // Comparing the lists checks the order too, and that each breadcrumb is written once.
    EXPECT_EQ(traced, expected) << written.toStdString();
    // Both breadcrumbs are recorded whether or not the trace is on; the option affects only the
    // output.
    EXPECT_EQ(breadcrumbs().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, BreadcrumbTraceOption, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TraceOn" : "TraceOff");
                         });

}  // namespace
}  // namespace qm::crash
