// The sink refuses what a real Sentry server refuses, so that the reporter's tests can trust
// every event it keeps.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "sentry_sink.h"

namespace qm {
namespace {

// Posts envelopes over loopback HTTP to a sink started inside each test, then compares the HTTP
// status with what the sink recorded. The table-driven test sends one request per row and expects
// it to end up either as a received event or as a rejection. The other test presets the sink's
// answers and sends two good envelopes, to show which preset is used first and that neither
// envelope is kept.
const QByteArray goodPayload = R"({"event_id":"0123456789abcdef0123456789abcdef","level":"info"})";
const QByteArray goodHeader =
    R"({"event_id":"0123456789abcdef0123456789abcdef","dsn":"x","sent_at":"2024-01-01T00:00:00Z"})";

// The declared length is separate from the payload so that a row can make them disagree. The
// result has three lines: envelope header, item header, payload.
QByteArray envelope(const QByteArray& header, qsizetype declaredLength, const QByteArray& payload) {
    return header + "\n{\"type\":\"event\",\"length\":" + QByteArray::number(declaredLength) +
           "}\n" + payload + "\n";
}

struct SinkCase {
    // Becomes the last part of the gtest name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* path;
    const char* key;
    const char* contentType;
    QByteArray body;
    int status;
};

class SinkChecks : public ::testing::TestWithParam<SinkCase> {};

TEST_P(SinkChecks, AnswerAndKeepOnlyValidEnvelopes) {
    const SinkCase& c = GetParam();
    SentrySink sink;
    sink.start();
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(
        QStringLiteral("http://127.0.0.1:%1%2").arg(sink.port()).arg(QString::fromUtf8(c.path))));
    request.setRawHeader(
        "X-Sentry-Auth",
        QByteArray("Sentry sentry_version=7, sentry_client=t/1, sentry_key=") + c.key);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(c.contentType));
    QNetworkReply* reply = network.post(request, c.body);
    QEventLoop loop;
    // Connecting after post() is not too late: the reply emits finished from the event loop, which
    // first runs in exec() below.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Without an HTTP response the attribute is unset and toInt() gives 0, so a failed connection
    // fails here too.
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
    EXPECT_EQ(sink.receivedEvents().size(), c.status == 200 ? 1 : 0);
    // A refusal must also leave exactly one record, so a request that is dropped silently fails
    // the test.
    EXPECT_EQ(sink.rejections().size(), c.status == 200 ? 0 : 1);
    reply->deleteLater();
}

const char* path = "/api/42/envelope/";
const char* key = "sinkpublickey";
const char* type = "application/x-sentry-envelope";

// Each refused row differs from the valid one in a single part of the request, so its status can
// be put down to that part. The good payload has 62 bytes: the short row declares 61, leaving the
// closing brace where the newline belongs, and the long row declares 67 when only 63 bytes follow
// the item header. "{oops!}" really is 7 bytes long, so only its JSON is wrong.
INSTANTIATE_TEST_SUITE_P(
    Requests, SinkChecks,
    ::testing::Values(SinkCase{"valid", path, key, type,
                               envelope(goodHeader, goodPayload.size(), goodPayload), 200},
                      SinkCase{"wrong_key", path, "otherkey", type,
                               envelope(goodHeader, goodPayload.size(), goodPayload), 401},
                      SinkCase{"wrong_project", "/api/43/envelope/", key, type,
                               envelope(goodHeader, goodPayload.size(), goodPayload), 404},
                      SinkCase{"wrong_content_type", path, key, "application/json",
                               envelope(goodHeader, goodPayload.size(), goodPayload), 415},
                      SinkCase{"length_too_short", path, key, type,
                               envelope(goodHeader, goodPayload.size() - 1, goodPayload), 400},
                      SinkCase{"length_too_long", path, key, type,
                               envelope(goodHeader, goodPayload.size() + 5, goodPayload), 400},
                      SinkCase{"payload_not_json", path, key, type,
                               envelope(goodHeader, 7, "{oops!}"), 400},
                      SinkCase{"header_not_json", path, key, type,
                               envelope("not json", goodPayload.size(), goodPayload), 400},
                      SinkCase{"event_id_differs", path, key, type,
                               envelope(R"({"event_id":"ffffffffffffffffffffffffffffffff"})",
                                        goodPayload.size(), goodPayload),
                               400},
                      SinkCase{"no_items", path, key, type, goodHeader + "\n", 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SentrySink, AnswersFromTheQueueBeforeTheStandingAnswer) {
    SentrySink sink;
    sink.start();
    sink.answerWith(SinkAnswer::serverError());
    // Queued for one request only, although it is set after the standing answer.
    sink.answerNextWith(SinkAnswer::rateLimited(3));
    QNetworkAccessManager network;
    QList<int> statuses;
    QList<QByteArray> retryAfter;
    // The first pass uses up the queued 429; the second finds the queue empty and gets the
    // standing 500.
    for (int i = 0; i < 2; ++i) {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1/api/42/envelope/").arg(sink.port())));
        request.setRawHeader(
            "X-Sentry-Auth",
            "Sentry sentry_version=7, sentry_client=t/1, sentry_key=sinkpublickey");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(type));
        QNetworkReply* reply =
            network.post(request, envelope(goodHeader, goodPayload.size(), goodPayload));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        statuses.append(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        retryAfter.append(reply->rawHeader("Retry-After"));
        reply->deleteLater();
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(statuses, (QList<int>{429, 500}));
    EXPECT_EQ(retryAfter.first(), "3");
    // Both envelopes were well formed, so it is the error answers alone that keep them out.
    EXPECT_TRUE(sink.receivedEvents().isEmpty());
}

}  // namespace
}  // namespace qm
