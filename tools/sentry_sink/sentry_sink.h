// A local Sentry server for tests and the demo: accepts envelopes on 127.0.0.1, checks them as
// strictly as a real server would (path, X-Sentry-Auth key, content type, item lengths, JSON)
// and keeps the events. Knobs make it answer 500, 400, 429 (Retry-After or X-Sentry-Rate-Limits)
// or stall without answering.
//
//   qm::SentrySink sink;
//   sink.start();
//   qm::crash::start([&](auto& o) { o.dsn = sink.dsn(); }, {});
//   ...
//   ASSERT_TRUE(sink.waitForEvents(1, 5000));
//   sink.receivedEvents().first()  // the event JSON
#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <deque>
#include <memory>

#include "envelope_reader.h"
#include "http_request_reader.h"

class QTcpServer;
class QTcpSocket;

namespace qm {

// How the sink answers a request that passed its checks.
struct SinkAnswer {
    enum class Kind { Accept, ServerError, RateLimited, Stall, Status };
    Kind kind = Kind::Accept;
    int retryAfterSeconds = 0;
    bool viaSentryRateLimits = false;  // X-Sentry-Rate-Limits instead of Retry-After
    int status = 0;                    // for Kind::Status

    static SinkAnswer accept() { return {}; }
    static SinkAnswer serverError() { return {Kind::ServerError}; }
    // Any other status, 400 or 503 say, with an empty JSON body.
    static SinkAnswer withStatus(int status) { return {Kind::Status, 0, false, status}; }
    static SinkAnswer rateLimited(int seconds) { return {Kind::RateLimited, seconds, false}; }
    static SinkAnswer rateLimitedBySentryHeader(int seconds) {
        return {Kind::RateLimited, seconds, true};
    }
    // Reads the request and never answers it.
    static SinkAnswer stall() { return {Kind::Stall}; }
};

// One request as the sink saw it.
struct SinkRequest {
    QDateTime receivedAt;
    int status = 0;  // the answer's status; 0 while stalled
    QByteArray authHeader;
    QString rejection;  // why it was refused, empty when it passed the checks
};

// An envelope that the sink accepted (answered 200).
struct ReceivedEnvelope {
    QByteArray rawBody;
    Envelope envelope;
};

class SentrySink : public QObject {
    Q_OBJECT
public:
    explicit SentrySink(QString publicKey = QStringLiteral("sinkpublickey"),
                        QString projectId = QStringLiteral("42"), QObject* parent = nullptr);
    ~SentrySink() override;

    // Listens on 127.0.0.1 (port 0: any free port). Throws std::runtime_error when it cannot.
    void start(quint16 port = 0);
    // Closes the listening socket and every connection: the server is down.
    void stop();

    quint16 port() const;
    QString publicKey() const { return _publicKey; }
    QString projectId() const { return _projectId; }
    // http://<key>@127.0.0.1:<port>/<project>
    QString dsn() const;
    // The same server with another key (the sink refuses it with 401).
    QString dsnWithKey(const QString& key) const;

    // The answer to every request from now on (default: accept).
    void answerWith(SinkAnswer answer);
    // The answer to the next request only; several calls queue up, ahead of answerWith's.
    void answerNextWith(SinkAnswer answer);

    // The events of accepted envelopes, in arrival order.
    QList<QJsonObject> receivedEvents() const;
    QList<ReceivedEnvelope> receivedEnvelopes() const { return _envelopes; }
    // Every request seen, refused ones included.
    QList<SinkRequest> requests() const { return _requests; }
    // Why refused requests were refused.
    QStringList rejections() const;

    // Runs the event loop until this many events (or requests) have arrived in all, or the
    // time is up. True when they have.
    bool waitForEvents(int count, int timeoutMs);
    bool waitForRequests(int count, int timeoutMs);

    // Forgets what was received.
    void clear();

Q_SIGNALS:
    void eventReceived(const QJsonObject& event);
    void requestHandled();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const HttpRequest& request);
    QString check(const HttpRequest& request) const;
    SinkAnswer nextAnswer();
    void reply(QTcpSocket* socket, int status, const QList<QByteArray>& extraHeaders,
               const QByteArray& body, bool close);
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    QString _publicKey;
    QString _projectId;
    QTcpServer* _server = nullptr;
    QHash<QTcpSocket*, std::shared_ptr<HttpRequestReader>> _readers;
    SinkAnswer _standingAnswer;
    std::deque<SinkAnswer> _nextAnswers;
    QList<SinkRequest> _requests;
    QList<ReceivedEnvelope> _envelopes;
};

}  // namespace qm
