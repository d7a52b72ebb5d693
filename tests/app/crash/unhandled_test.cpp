// Errors nobody caught reach the server with mechanism.handled = false: from a detached
// coroutine, from an event handler, and from std::terminate.
#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <algorithm>

#include "base/errors.h"
#include "crash/unhandled.h"
#include "reporter_fixture.h"
#include "sentry_event_fields.h"

namespace qm::crash::testing {
namespace {

namespace fields = qm::sentry_event;

// The exception is thrown while the coroutine is still in its first stretch. A QCoro task starts
// running as soon as it is called, so the failure is already stored in the task when runDetached
// receives it.
QCoro::Task<> failAtOnce() {
    throw InstallerError(QStringLiteral("failed before the first suspension"));
    // Never reached, but it makes this function a coroutine. Without it the throw would leave an
    // ordinary function and hit the caller before runDetached was entered.
    co_return;
}

QCoro::Task<> failAfterATimer() {
    QTimer timer;
    timer.start(10);
    // Suspends until the timer fires, so the throw below happens on a later turn of the event
    // loop, when runDetached has already returned.
    co_await timer;
    throw HttpClientError(QStringLiteral("failed after resuming"));
}

QCoro::Task<> failWithANonStandardException() {
    QTimer timer;
    timer.start(10);
    co_await timer;
    // An int has no what(), so the reporter has to supply both a type name and a text of its own.
    throw 42;
}

struct DetachedCase {
    const char* name;
    // A function pointer, not a task: a task would start running while the parameter list is being
    // built, before any reporter exists.
    QCoro::Task<> (*coroutine)();
    const char* type;
    // Matched as a substring, while type must match exactly.
    const char* value;
};

class DetachedCoroutine : public ReporterTest,
                          public ::testing::WithParamInterface<DetachedCase> {};

TEST_P(DetachedCoroutine, AnEscapingExceptionIsCapturedAsUnhandled) {
    startReporter();
    // Added before the coroutine is called, because failAtOnce throws inside that call and the
    // event must already carry this breadcrumb.
    addBreadcrumb(QStringLiteral("before"));
    runDetached(GetParam().coroutine());
    const QJsonObject event = waitForEvent();
    EXPECT_EQ(fields::exceptionType(event), QString::fromUtf8(GetParam().type));
    EXPECT_TRUE(fields::exceptionValue(event).contains(QString::fromUtf8(GetParam().value)));
    EXPECT_FALSE(fields::exceptionHandled(event));
    EXPECT_EQ(fields::exception(event).value("mechanism").toObject().value("type").toString(),
              QStringLiteral("generic"));
    EXPECT_EQ(fields::breadcrumbMessages(event), QStringList{"before"});
}

INSTANTIATE_TEST_SUITE_P(
    Escape, DetachedCoroutine,
    ::testing::Values(DetachedCase{"at_once", &failAtOnce, "qm::InstallerError",
                                   "failed before the first suspension"},
                      DetachedCase{"after_resuming", &failAfterATimer, "qm::HttpClientError",
                                   "failed after resuming"},
                      DetachedCase{"not_a_std_exception", &failWithANonStandardException, "int",
                                   "not a std::exception"}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag is written after the caller has gone on, so the bool must outlive the coroutine. The
// test below keeps it alive by waiting 300 ms against a 10 ms timer.
QCoro::Task<> succeed(bool* finished) {
    QTimer timer;
    timer.start(10);
    co_await timer;
    *finished = true;
}

TEST_F(ReporterTest, ADetachedCoroutineThatSucceedsReportsNothing) {
    startReporter();
    bool finished = false;
    runDetached(succeed(&finished));
    EXPECT_FALSE(finished);  // detached, not awaited
    // This wait does two jobs: it runs the event loop so the timer can fire, and it shows that no
    // request comes of it.
    EXPECT_FALSE(sink.waitForRequests(1, 300));
    EXPECT_TRUE(finished);
}

TEST_F(ReporterTest, CaptureUnhandledMarksTheEventUnhandled) {
    startReporter();
    captureUnhandled(InstallerError(QStringLiteral("cleanup failed")));
    const QJsonObject event = waitForEvent();
    EXPECT_EQ(fields::exceptionType(event), QStringLiteral("qm::InstallerError"));
    EXPECT_FALSE(fields::exceptionHandled(event));
}

// Runs the child program to its end while this thread's event loop serves the sink.
struct ChildResult {
    bool finishedInTime;
    QProcess::ExitStatus exitStatus;
    int exitCode;
    QByteArray stderrText;
};

// Waits in an event loop rather than in a blocking waitForFinished: the sink answers on this
// thread, and a child waiting for that answer would otherwise be left without it.
ChildResult runChild(const QString& mode, const QString& dsn, const QString& cache) {
    QProcess child;
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    // A child that cannot be started emits no finished signal; this connection ends the loop at
    // once instead of after 20 s.
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    child.start(QStringLiteral(QM_CRASH_CHILD), {mode, dsn, cache});
    loop.exec();
    const bool finishedInTime = child.state() == QProcess::NotRunning;
    if (!finishedInTime) {
        child.kill();
        // Reaps the killed child, so that its exit status and error output are final when they are
        // read below.
        child.waitForFinished();
    }
    return {finishedInTime, child.exitStatus(), child.exitCode(), child.readAllStandardError()};
}

// One way for the child to fail. The mode is both its first argument and, with dashes replaced,
// the name of the test.
struct ChildCase {
    const char* mode;
    bool crashes;
    const char* type;
    const char* value;
    const char* level;
};

class UnhandledInChild : public ReporterTest, public ::testing::WithParamInterface<ChildCase> {};

// Counts the stored reports directly inside the folder; a folder that does not exist counts as 0.
int envelopesIn(const QString& folder) {
    return static_cast<int>(
        QDir(folder).entryList({QStringLiteral("*.envelope")}, QDir::Files).size());
}

TEST_P(UnhandledInChild, ReachesTheSinkUnhandled) {
    const ChildCase& c = GetParam();
    // The child does the reporting, with the sink's DSN and this fixture's cache folder, so both
    // the delivery and what is left on disk can be checked from here.
    const ChildResult result = runChild(QString::fromUtf8(c.mode), sink.dsn(), cacheDirectory());
    ASSERT_TRUE(result.finishedInTime);
    if (c.crashes) {
        EXPECT_EQ(result.exitStatus, QProcess::CrashExit) << result.stderrText.toStdString();
    } else {
        // The quit event after the throwing one was handled: the application went on.
        EXPECT_EQ(result.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(result.exitCode, 0) << result.stderrText.toStdString();
    }
    const QJsonObject event = waitForEvent();
    EXPECT_EQ(sink.receivedEvents().size(), 1);
    EXPECT_EQ(fields::exceptionType(event), QString::fromUtf8(c.type));
    EXPECT_EQ(fields::exceptionValue(event), QString::fromUtf8(c.value));
    EXPECT_FALSE(fields::exceptionHandled(event));
    // A termination is fatal; an exception from an event handler that the application survives is
    // only an error.
    EXPECT_EQ(fields::level(event), QString::fromUtf8(c.level));
    EXPECT_EQ(fields::breadcrumbMessages(event), QStringList{"child started"});
    // Delivered, so not stored; and the abort that ends a reported termination is not reported
    // a second time.
    EXPECT_EQ(envelopesIn(cacheDirectory()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Child, UnhandledInChild,
    ::testing::Values(ChildCase{"terminate-with-exception", true, "qm::InstallerError",
                                "the last straw", "fatal"},
                      ChildCase{"terminate-bare", true, "std::terminate",
                                "terminate called without an active exception", "fatal"},
                      ChildCase{"event-handler", false, "qm::InstallerError",
                                "event handler failed", "error"}),
    [](const auto& info) {
        std::string name = info.param.mode;
        // GoogleTest does not accept dashes in test names: "terminate-bare" becomes
        // "terminate_bare".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(ReporterTest, ATerminatingChildGivesUpOnAStalledServerAndAborts) {
    sink.answerWith(SinkAnswer::stall());
    const ChildResult result =
        runChild(QStringLiteral("terminate-with-exception"), sink.dsn(), cacheDirectory());
    // The report waits two seconds at most; the 20 s limit of runChild is far off.
    ASSERT_TRUE(result.finishedInTime);
    EXPECT_EQ(result.exitStatus, QProcess::CrashExit);
    // The one request shows that the child did reach the server and did not try again before it
    // aborted.
    EXPECT_EQ(sink.requests().size(), 1);
    // The runtime's own handler still ran after the report and named the exception.
    EXPECT_TRUE(result.stderrText.contains("the last straw")) << result.stderrText.toStdString();
    // The report that found no answer waits for the next start.
    EXPECT_EQ(envelopesIn(cacheDirectory()), 1);
}

}  // namespace
}  // namespace qm::crash::testing
