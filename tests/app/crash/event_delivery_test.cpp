// What reaches the server: envelope, item header, event fields, scope and breadcrumbs.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>

#include "base/errors.h"
#include "crash/installer_context.h"
#include "reporter_fixture.h"
#include "sentry_event_fields.h"

namespace qm::crash::testing {
namespace {

namespace fields = qm::sentry_event;

QProcessEnvironment environmentWithLogname(const QString& logname) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LOGNAME"), logname);
    return environment;
}

QStringList numbered(const QString& stem, int from, int to) {
    QStringList texts;
    for (int i = from; i <= to; ++i) {
        texts.append(stem + QString::number(i));
    }
    return texts;
}

using EventDelivery = ReporterTest;

TEST_F(EventDelivery, EnvelopeHeaderAndItemHeaderDescribeThePayload) {
    startReporter();
    captureException(InstallerError(QStringLiteral("disk full")));
    const QJsonObject event = waitForEvent();

    ASSERT_EQ(sink.receivedEnvelopes().size(), 1);
    const QByteArray raw = sink.receivedEnvelopes().first().rawBody;
    const QList<QByteArray> lines = raw.split('\n');
    ASSERT_GE(lines.size(), 3);
    const QJsonObject header = QJsonDocument::fromJson(lines.at(0)).object();
    EXPECT_EQ(header.keys(), (QStringList{"dsn", "event_id", "sent_at"}));
    EXPECT_EQ(header.value("event_id"), event.value("event_id"));
    EXPECT_EQ(header.value("dsn").toString(), sink.dsn());
    EXPECT_TRUE(
        QDateTime::fromString(header.value("sent_at").toString(), Qt::ISODateWithMs).isValid());

    const QJsonObject itemHeader = QJsonDocument::fromJson(lines.at(1)).object();
    EXPECT_EQ(itemHeader.keys(), (QStringList{"length", "type"}));
    EXPECT_EQ(itemHeader.value("type").toString(), QStringLiteral("event"));
    const qsizetype payloadStart = lines.at(0).size() + 1 + lines.at(1).size() + 1;
    EXPECT_EQ(itemHeader.value("length").toInteger(), raw.size() - payloadStart - 1);
    EXPECT_TRUE(raw.endsWith('\n'));

    EXPECT_EQ(sink.requests().first().authHeader,
              "Sentry sentry_version=7, sentry_client=qm.crash/" QM_PROJECT_VERSION
              ", sentry_key=" +
                  sink.publicKey().toUtf8());
}

TEST_F(EventDelivery, ExceptionEventCarriesTypeValueContextAndBreadcrumbs) {
    startReporter();
    setupInstallerContext(environmentWithLogname(QStringLiteral("alice")));
    const QDateTime before = QDateTime::currentDateTimeUtc();
    addBreadcrumb(QStringLiteral("Internet connection verified"));
    addBreadcrumb(QStringLiteral("Architecture: arm64"));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    captureException(HttpClientError(QStringLiteral("timed out")));
    const QJsonObject event = waitForEvent();

    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(event.value("event_id").toString())
                    .hasMatch());
    EXPECT_TRUE(
        QDateTime::fromString(event.value("timestamp").toString(), Qt::ISODateWithMs).isValid());
    EXPECT_EQ(event.value("platform").toString(), QStringLiteral("native"));
    EXPECT_EQ(event.value("environment").toString(), QStringLiteral("production"));
    EXPECT_EQ(fields::level(event), QStringLiteral("error"));
    EXPECT_EQ(event.value("sdk").toObject().value("name").toString(), QStringLiteral("qm.crash"));
    EXPECT_EQ(event.value("sdk").toObject().value("version").toString(),
              QStringLiteral(QM_PROJECT_VERSION));
    const QJsonObject os = event.value("contexts").toObject().value("os").toObject();
    EXPECT_EQ(os.value("name").toString(), QSysInfo::productType());
    EXPECT_EQ(os.value("version").toString(), QSysInfo::productVersion());

    const QJsonObject exception = fields::exception(event);
    EXPECT_EQ(exception.value("type").toString(), QStringLiteral("qm::HttpClientError"));
    EXPECT_EQ(exception.value("value").toString(),
              QString::fromUtf8(networkErrorMarker) + QStringLiteral("\ntimed out"));
    EXPECT_EQ(exception.value("mechanism").toObject(),
              (QJsonObject{{"type", "generic"}, {"handled", true}}));
    EXPECT_FALSE(exception.contains("stacktrace"));

    EXPECT_EQ(event.value("user").toObject(),
              (QJsonObject{{"id", QSysInfo::machineHostName()}, {"username", "alice"}}));
    EXPECT_EQ(event.value("tags").toObject().keys(),
              (QStringList{"Environment", "Framework", "Local Hostname", "OS Version"}));
    EXPECT_EQ(fields::tag(event, "Environment"), QStringLiteral("production"));
    EXPECT_EQ(fields::tag(event, "Local Hostname"), QSysInfo::machineHostName());
    EXPECT_EQ(fields::tag(event, "Framework"),
              QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
    EXPECT_FALSE(fields::tag(event, "OS Version").isEmpty());

    const QJsonArray crumbs = event.value("breadcrumbs").toObject().value("values").toArray();
    ASSERT_EQ(crumbs.size(), 2);
    EXPECT_EQ(fields::breadcrumbMessages(event),
              (QStringList{"Internet connection verified", "Architecture: arm64"}));
    for (const QJsonValue& crumb : crumbs) {
        const QJsonObject fieldsOfCrumb = crumb.toObject();
        // Message-only: no category, type or data.
        EXPECT_EQ(fieldsOfCrumb.keys(), (QStringList{"level", "message", "timestamp"}));
        EXPECT_EQ(fieldsOfCrumb.value("level").toString(), QStringLiteral("info"));
        const QString stamp = fieldsOfCrumb.value("timestamp").toString();
        EXPECT_TRUE(stamp.endsWith(u'Z')) << stamp.toStdString();
        const QDateTime time = QDateTime::fromString(stamp, Qt::ISODateWithMs);
        EXPECT_GE(time, before.addMSecs(-1));
        EXPECT_LE(time, after.addMSecs(1));
    }
}

struct MessageLevelCase {
    Level level;
    const char* name;
};

class MessageEvent : public ReporterTest, public ::testing::WithParamInterface<MessageLevelCase> {};

TEST_P(MessageEvent, CarriesTextLevelAndNoException) {
    startReporter();
    addBreadcrumb(QStringLiteral("Opening URL in browser: https://x.example/a.dmg"));
    captureMessage(QStringLiteral("Could not open url in browser"), GetParam().level);
    const QJsonObject event = waitForEvent();
    EXPECT_EQ(fields::messageText(event), QStringLiteral("Could not open url in browser"));
    EXPECT_EQ(fields::level(event), QString::fromUtf8(GetParam().name));
    EXPECT_FALSE(event.contains("exception"));
    EXPECT_EQ(fields::breadcrumbMessages(event),
              QStringList{"Opening URL in browser: https://x.example/a.dmg"});
}

INSTANTIATE_TEST_SUITE_P(Levels, MessageEvent,
                         ::testing::Values(MessageLevelCase{Level::Debug, "debug"},
                                           MessageLevelCase{Level::Info, "info"},
                                           MessageLevelCase{Level::Warning, "warning"},
                                           MessageLevelCase{Level::Error, "error"},
                                           MessageLevelCase{Level::Fatal, "fatal"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventDelivery, MessageLevelDefaultsToInfo) {
    startReporter();
    captureMessage(QStringLiteral("plain"));
    EXPECT_EQ(fields::level(waitForEvent()), QStringLiteral("info"));
}

TEST_F(EventDelivery, PastTheLimitTheOldestBreadcrumbsAreDropped) {
    startReporter();
    for (const QString& text : numbered(QStringLiteral("crumb "), 1, 101)) {
        addBreadcrumb(text);
    }
    const QStringList expected = numbered(QStringLiteral("crumb "), 2, 101);
    QStringList held;
    for (const Breadcrumb& crumb : breadcrumbs()) {
        held.append(crumb.message);
    }
    EXPECT_EQ(held, expected);
    captureMessage(QStringLiteral("after 101"));
    EXPECT_EQ(fields::breadcrumbMessages(waitForEvent()), expected);
}

TEST_F(EventDelivery, ASmallerConfiguredLimitIsKept) {
    start(
        [this](Options& options) {
            options.dsn = sink.dsn();
            options.maxBreadcrumbs = 2;
        },
        {});
    for (const QString& text : numbered(QStringLiteral("c"), 1, 5)) {
        addBreadcrumb(text);
    }
    captureMessage(QStringLiteral("m"));
    EXPECT_EQ(fields::breadcrumbMessages(waitForEvent()), (QStringList{"c4", "c5"}));
}

TEST_F(EventDelivery, ASecondAttemptsBreadcrumbsFollowTheFirstOnes) {
    startReporter();
    const QStringList first{"Internet connection verified", "Architecture: x86_64",
                            "Download URL fetched: https://d.example/Q.dmg"};
    const QStringList second{"Internet connection verified", "Architecture: x86_64"};
    for (const QString& text : first) {
        addBreadcrumb(text);
    }
    captureException(HttpClientError(QStringLiteral("first attempt failed")));
    for (const QString& text : second) {
        addBreadcrumb(text);
    }
    captureException(HttpClientError(QStringLiteral("second attempt failed")));

    EXPECT_EQ(fields::breadcrumbMessages(waitForEvent(1)), first);
    EXPECT_EQ(fields::breadcrumbMessages(waitForEvent(2)), first + second);
    EXPECT_EQ(fields::exceptionValue(sink.receivedEvents().at(1)),
              HttpClientError(QStringLiteral("second attempt failed")).text());
}

TEST_F(EventDelivery, ObserverSeesEveryEventAsItIsQueued) {
    QList<QJsonObject> observed;
    setEventObserver([&observed](const QJsonObject& event) { observed.append(event); });
    startReporter();
    captureMessage(QStringLiteral("one"));
    captureException(InstallerError(QStringLiteral("two")));
    ASSERT_EQ(observed.size(), 2);  // at once, before anything was sent
    ASSERT_TRUE(sink.waitForEvents(2, 5000));
    EXPECT_EQ(sink.receivedEvents().at(0).value("event_id"), observed.at(0).value("event_id"));
    EXPECT_EQ(sink.receivedEvents().at(1).value("event_id"), observed.at(1).value("event_id"));
}

TEST_F(EventDelivery, FlushDeliversWhatIsQueued) {
    startReporter();
    captureMessage(QStringLiteral("about to quit"));
    EXPECT_TRUE(flush(2000));
    EXPECT_EQ(sink.receivedEvents().size(), 1);
}

TEST_F(EventDelivery, ADsnWithAPathPrefixPostsBelowIt) {
    // The sink knows no prefix, so the request lands on a path it refuses: proof of the URL.
    startReporter(QStringLiteral("http://%1@127.0.0.1:%2/relay/%3")
                      .arg(sink.publicKey())
                      .arg(sink.port())
                      .arg(sink.projectId()));
    captureMessage(QStringLiteral("prefixed"));
    ASSERT_TRUE(sink.waitForRequests(1, 5000));
    EXPECT_EQ(sink.rejections(), QStringList{"404: path /relay/api/42/envelope/"});
    sink.clear();
}

}  // namespace
}  // namespace qm::crash::testing
