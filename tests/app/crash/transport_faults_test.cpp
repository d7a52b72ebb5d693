// A server that is down, stalls, fails or rate-limits us never holds up a caller, and what can
// still be sent is sent.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "base/errors.h"
#include "reporter_fixture.h"
#include "sentry_event_fields.h"

namespace qm::crash::testing {
namespace {

namespace fields = qm::sentry_event;

// A generous bound for "returns at once": the stalled server would hold a waiting call for
// ten seconds.
constexpr qint64 atOnceMs = 1000;

// Every reporter call, as the installer makes them during one failed attempt.
void callEverything(int captures) {
    configureScope([](Scope& scope) { scope.setTag(QStringLiteral("t"), QStringLiteral("v")); });
    for (int i = 0; i < captures; ++i) {
        addBreadcrumb(QStringLiteral("step %1").arg(i));
        captureException(InstallerError(QStringLiteral("failure %1").arg(i)));
        captureMessage(QStringLiteral("message %1").arg(i));
    }
}

struct DisabledCase {
    const char* name;
    const char* dsn;
};

class DisabledReporter : public ReporterTest, public ::testing::WithParamInterface<DisabledCase> {};

TEST_P(DisabledReporter, EveryCallIsANoOpAndNothingIsSent) {
    int observed = 0;
    setEventObserver([&observed](const QJsonObject&) { ++observed; });
    startReporter(QString::fromUtf8(GetParam().dsn));
    EXPECT_FALSE(isEnabled());
    callEverything(3);
    EXPECT_TRUE(breadcrumbs().isEmpty());
    EXPECT_TRUE(flush(100));
    EXPECT_EQ(observed, 0);
    EXPECT_FALSE(sink.waitForRequests(1, 300));
}

INSTANTIATE_TEST_SUITE_P(Dsn, DisabledReporter,
                         ::testing::Values(DisabledCase{"empty", ""},
                                           DisabledCase{"malformed", "https://nokey.example/1"},
                                           DisabledCase{"unknown_scheme",
                                                        "gopher://k@127.0.0.1/1"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    SinkAnswer answer;
    bool sinkDown;
};

class ServerFault : public ReporterTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ServerFault, CallsReturnAtOnceAndLaterEventsStillArrive) {
    setSendTimeoutForTesting(500);
    startReporter();
    const quint16 port = sink.port();
    if (GetParam().sinkDown) {
        sink.stop();
    }
    sink.answerWith(GetParam().answer);

    QElapsedTimer clock;
    clock.start();
    callEverything(5);
    // The sink runs on this thread: a call that waited on the network would have let it answer.
    EXPECT_TRUE(sink.requests().isEmpty());
    EXPECT_LT(clock.elapsed(), atOnceMs);

    // Give the failing sends their chance to end, then heal the server.
    flush(1500);
    if (GetParam().sinkDown) {
        sink.start(port);
    }
    sink.answerWith(SinkAnswer::accept());
    sink.clear();
    captureMessage(QStringLiteral("after the fault"));
    // Whatever the fault left queued drains too; a rate limit holds it back for its second.
    EXPECT_TRUE(flush(8000));
    QStringList arrived;
    for (const QJsonObject& event : sink.receivedEvents()) {
        arrived.append(fields::messageText(event));
    }
    EXPECT_TRUE(arrived.contains(QStringLiteral("after the fault")))
        << arrived.join(u',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Fault, ServerFault,
    ::testing::Values(FaultCase{"down", SinkAnswer::accept(), true},
                      FaultCase{"stalled", SinkAnswer::stall(), false},
                      FaultCase{"server_error", SinkAnswer::serverError(), false},
                      FaultCase{"rate_limited", SinkAnswer::rateLimited(1), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReporterTest, AFailedSendIsDroppedNotRetried) {
    startReporter();
    sink.answerNextWith(SinkAnswer::serverError());
    captureMessage(QStringLiteral("refused"));
    ASSERT_TRUE(sink.waitForRequests(1, 5000));
    captureMessage(QStringLiteral("accepted"));
    ASSERT_TRUE(sink.waitForEvents(1, 5000));
    EXPECT_FALSE(sink.waitForRequests(3, 300));
    EXPECT_EQ(sink.requests().size(), 2);
    EXPECT_EQ(fields::messageText(sink.receivedEvents().first()), QStringLiteral("accepted"));
}

struct RateLimitCase {
    const char* name;
    SinkAnswer answer;
};

class RateLimited : public ReporterTest, public ::testing::WithParamInterface<RateLimitCase> {};

TEST_P(RateLimited, NothingIsSentUntilTheDelayHasPassed) {
    startReporter();
    sink.answerNextWith(GetParam().answer);  // 1 s
    captureMessage(QStringLiteral("rate limited"));
    EXPECT_TRUE(flush(5000));  // the 429 is back and its event dropped
    ASSERT_EQ(sink.requests().size(), 1);
    EXPECT_EQ(sink.requests().first().status, 429);

    captureMessage(QStringLiteral("held back"));
    ASSERT_TRUE(sink.waitForEvents(1, 5000));
    ASSERT_EQ(sink.requests().size(), 2);
    const qint64 gap = sink.requests().at(0).receivedAt.msecsTo(sink.requests().at(1).receivedAt);
    EXPECT_GE(gap, 900) << "sent " << gap << " ms after the 429 that asked for 1 s";
    EXPECT_EQ(fields::messageText(sink.receivedEvents().first()), QStringLiteral("held back"));
}

INSTANTIATE_TEST_SUITE_P(Header, RateLimited,
                         ::testing::Values(RateLimitCase{"retry_after", SinkAnswer::rateLimited(1)},
                                           RateLimitCase{"sentry_rate_limits",
                                                         SinkAnswer::rateLimitedBySentryHeader(1)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReporterTest, WhileRateLimitedTheQueueKeepsTheNewestThirty) {
    startReporter();
    sink.answerNextWith(SinkAnswer::rateLimited(1));
    captureMessage(QStringLiteral("opens the pause"));
    EXPECT_TRUE(flush(5000));  // the 429 is back and its event dropped
    for (int i = 1; i <= 40; ++i) {
        captureMessage(QStringLiteral("queued %1").arg(i));
    }
    ASSERT_TRUE(sink.waitForEvents(30, 8000));
    EXPECT_FALSE(sink.waitForEvents(31, 300));
    QStringList arrived;
    for (const QJsonObject& event : sink.receivedEvents()) {
        arrived.append(fields::messageText(event));
    }
    arrived.sort();
    QStringList expected;
    for (int i = 11; i <= 40; ++i) {
        expected.append(QStringLiteral("queued %1").arg(i));
    }
    expected.sort();
    EXPECT_EQ(arrived, expected);
}

TEST_F(ReporterTest, FlushIsBoundedWhenTheServerStalls) {
    startReporter();
    sink.answerWith(SinkAnswer::stall());
    captureMessage(QStringLiteral("stuck"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(flush(300));
    EXPECT_LT(clock.elapsed(), 300 + atOnceMs);
}

TEST_F(ReporterTest, AStalledSendTimesOutAndTheQueueMovesOn) {
    setSendTimeoutForTesting(300);
    start([this](Options& options) { options.dsn = sink.dsn(); }, {});
    sink.answerNextWith(SinkAnswer::stall());
    sink.answerNextWith(SinkAnswer::stall());
    // Both send slots stall; the third event can only go once a stalled send has given up.
    captureMessage(QStringLiteral("stalled 1"));
    captureMessage(QStringLiteral("stalled 2"));
    captureMessage(QStringLiteral("third"));
    ASSERT_TRUE(sink.waitForEvents(1, 5000));
    EXPECT_EQ(fields::messageText(sink.receivedEvents().first()), QStringLiteral("third"));
}

}  // namespace
}  // namespace qm::crash::testing
