/*
 * Runs an HTTP server on the loopback address that takes in Sentry envelopes and answers as a test
 * asks. Each connection has its own HttpRequestReader in _readers; onReadyRead() feeds it and
 * passes complete requests to handle(), which picks an answer, checks the request, records it and
 * replies. A socket's entry in _readers also marks it as in use: once the entry is gone, further
 * bytes are ignored. Records are stored before the signals go out, because waitUntil() tests its
 * condition when requestHandled arrives. Everything runs in the event loop, so nothing is received
 * while it stands still.
 */
#include "sentry_sink.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <stdexcept>

namespace qm {
namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        // 500 has no case of its own and ends here, as does any status not listed that a test asks
        // for.
        default:
            return "Internal Server Error";
    }
}

// "Sentry sentry_version=7, sentry_client=x/1, sentry_key=k" as a map.
QHash<QByteArray, QByteArray> authFields(const QByteArray& header) {
    QHash<QByteArray, QByteArray> fields;
    QByteArray rest = header.trimmed();
    // Another scheme gives an empty map, which check() then refuses with 401 because the key does
    // not match.
    if (!rest.startsWith("Sentry ")) {
        return fields;
    }
    rest = rest.mid(7);
    for (const QByteArray& pair : rest.split(',')) {
        const qsizetype equals = pair.indexOf('=');
        // Splits at the first equals sign, so a value may contain more of them; a pair without a
        // name is dropped.
        if (equals > 0) {
            fields.insert(pair.left(equals).trimmed(), pair.mid(equals + 1).trimmed());
        }
    }
    return fields;
}

}  // namespace

SentrySink::SentrySink(QString publicKey, QString projectId, QObject* parent)
    : QObject(parent), _publicKey(std::move(publicKey)), _projectId(std::move(projectId)) {}

SentrySink::~SentrySink() {
    stop();
}

void SentrySink::start(quint16 port) {
    // Starting again closes the old server and its connections, but keeps the recorded requests
    // and envelopes.
    stop();
    _server = new QTcpServer(this);
    if (!_server->listen(QHostAddress::LocalHost, port)) {
        // The error text belongs to the server, so it is copied before the delete. Setting the
        // pointer to null keeps port() and stop() usable after the failure.
        const QString why = _server->errorString();
        delete _server;
        _server = nullptr;
        throw std::runtime_error("Sentry sink cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": " + why.toStdString());
    }
    connect(_server, &QTcpServer::newConnection, this, &SentrySink::onNewConnection);
}

void SentrySink::stop() {
    if (_server != nullptr) {
        _server->close();
        delete _server;
        _server = nullptr;
    }
    // The entries are removed and the signals disconnected before abort(), which would otherwise
    // run the disconnected handler while this loop is still at work on the same sockets.
    const auto sockets = _readers.keys();
    _readers.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

quint16 SentrySink::port() const {
    return _server != nullptr ? _server->serverPort() : 0;
}

QString SentrySink::dsn() const {
    return dsnWithKey(_publicKey);
}

// A key other than the sink's own gives a DSN whose requests are answered with 401. Before start()
// the port in it is 0.
QString SentrySink::dsnWithKey(const QString& key) const {
    return QStringLiteral("http://%1@127.0.0.1:%2/%3").arg(key).arg(port()).arg(_projectId);
}

void SentrySink::answerWith(SinkAnswer answer) {
    _standingAnswer = answer;
}

void SentrySink::answerNextWith(SinkAnswer answer) {
    _nextAnswers.push_back(answer);
}

// Queued answers are used up first, in the order they were added; after that the standing answer
// applies to every request.
SinkAnswer SentrySink::nextAnswer() {
    if (_nextAnswers.empty()) {
        return _standingAnswer;
    }
    const SinkAnswer answer = _nextAnswers.front();
    _nextAnswers.pop_front();
    return answer;
}

QList<QJsonObject> SentrySink::receivedEvents() const {
    QList<QJsonObject> events;
    for (const ReceivedEnvelope& received : _envelopes) {
        events.append(received.envelope.events());
    }
    return events;
}

QStringList SentrySink::rejections() const {
    QStringList result;
    for (const SinkRequest& request : _requests) {
        if (!request.rejection.isEmpty()) {
            result.append(request.rejection);
        }
    }
    return result;
}

// Forgets only what was received: queued answers, the standing answer and open connections stay.
void SentrySink::clear() {
    _requests.clear();
    _envelopes.clear();
}

bool SentrySink::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With loop as the context object, the connection ends when loop is destroyed, so the lambda
    // cannot run later with dangling references.
    connect(this, &SentrySink::requestHandled, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    timer.start(timeoutMs);
    loop.exec();
    // Asks once more instead of assuming a timeout, so the result is right whichever signal ended
    // the loop.
    return done();
}

bool SentrySink::waitForEvents(int count, int timeoutMs) {
    return waitUntil([this, count] { return receivedEvents().size() >= count; }, timeoutMs);
}

// Counts refused, stalled and unreadable requests too, whereas waitForEvents() counts only events
// from envelopes answered with 200.
bool SentrySink::waitForRequests(int count, int timeoutMs) {
    return waitUntil([this, count] { return _requests.size() >= count; }, timeoutMs);
}

void SentrySink::onNewConnection() {
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        // The server owns its sockets at first, and stop() deletes the server before it goes
        // through them; without the new parent they would be gone by then.
        socket->setParent(this);
        _readers.insert(socket, std::make_shared<HttpRequestReader>());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _readers.remove(socket);
            socket->deleteLater();
        });
    }
}

void SentrySink::onReadyRead(QTcpSocket* socket) {
    // This copy of the shared pointer keeps the reader alive while handle() may remove its entry
    // from the map.
    const auto reader = _readers.value(socket);
    if (!reader) {
        return;
    }
    reader->append(socket->readAll());
    try {
        while (auto request = reader->next()) {
            handle(socket, *request);
            // reply() removes the entry when it closes the connection, and any further requests in
            // the buffer must then stay unanswered.
            if (!_readers.contains(socket)) {
                return;
            }
        }
    } catch (const HttpRequestError& error) {
        _requests.append({QDateTime::currentDateTimeUtc(),
                          error.status(),
                          {},
                          QString::number(error.status()) + QStringLiteral(": ") +
                              QString::fromStdString(error.what())});
        // Always closes, because the reader still holds the bytes it could not read and would fail
        // on them again.
        reply(socket, error.status(), {}, QByteArray(error.what()), true);
        Q_EMIT requestHandled();
    }
}

// Returns an empty string for an acceptable request. Otherwise the text must begin with a
// three-digit status, since handle() takes the status from it: "404: path /x" is answered with
// 404.
QString SentrySink::check(const HttpRequest& request) const {
    if (request.method != "POST") {
        return QStringLiteral("405: method ") + QString::fromLatin1(request.method);
    }
    const QByteArray expectedPath = "/api/" + _projectId.toUtf8() + "/envelope/";
    // The query is ignored, so for project 42 "/api/42/envelope/?a=1" passes.
    const QByteArray path = request.target.split('?').first();
    if (path != expectedPath) {
        return QStringLiteral("404: path ") + QString::fromUtf8(path);
    }
    const auto auth = authFields(request.header("x-sentry-auth"));
    if (auth.value("sentry_key") != _publicKey.toUtf8()) {
        return QStringLiteral("401: X-Sentry-Auth names key '") +
               QString::fromUtf8(auth.value("sentry_key")) + u'\'';
    }
    if (auth.value("sentry_version") != "7" || auth.value("sentry_client").isEmpty()) {
        return QStringLiteral("401: X-Sentry-Auth lacks sentry_version=7 or sentry_client");
    }
    if (request.header("content-type") != "application/x-sentry-envelope") {
        return QStringLiteral("415: content type ") +
               QString::fromLatin1(request.header("content-type"));
    }
    return {};
}

void SentrySink::handle(QTcpSocket* socket, const HttpRequest& request) {
    SinkRequest seen{QDateTime::currentDateTimeUtc(), 0, request.header("x-sentry-auth"), {}};
    const bool close = request.header("connection").toLower() == "close";
    // Taken before the checks, so a request that is then refused uses up a queued answer too.
    const SinkAnswer answer = nextAnswer();
    // The request is recorded with status 0 and gets no reply, while its connection stays open.
    if (answer.kind == SinkAnswer::Kind::Stall) {
        _requests.append(seen);
        Q_EMIT requestHandled();
        return;
    }
    seen.rejection = check(request);
    Envelope envelope;
    if (seen.rejection.isEmpty()) {
        try {
            envelope = readEnvelope(request.body);
            envelope.events();  // every event payload parses
        } catch (const EnvelopeError& error) {
            seen.rejection = QStringLiteral("400: ") + QString::fromStdString(error.what());
        }
    }
    if (!seen.rejection.isEmpty()) {
        seen.status = seen.rejection.left(3).toInt();
        _requests.append(seen);
        reply(socket, seen.status, {}, seen.rejection.toUtf8(), close);
        Q_EMIT requestHandled();
        return;
    }
    QList<QByteArray> headers;
    switch (answer.kind) {
        case SinkAnswer::Kind::ServerError:
            seen.status = 500;
            break;
        case SinkAnswer::Kind::Status:
            seen.status = answer.status;
            break;
        case SinkAnswer::Kind::RateLimited:
            seen.status = 429;
            // For 60 seconds the header is either "X-Sentry-Rate-Limits: 60:error:organization" or
            // "Retry-After: 60".
            headers.append(
                answer.viaSentryRateLimits
                    ? "X-Sentry-Rate-Limits: " + QByteArray::number(answer.retryAfterSeconds) +
                          ":error:organization"
                    : "Retry-After: " + QByteArray::number(answer.retryAfterSeconds));
            break;
        default:
            seen.status = 200;
            break;
    }
    _requests.append(seen);
    const QByteArray eventId =
        envelope.header.value(QStringLiteral("event_id")).toString().toUtf8();
    // Only envelopes answered with 200 are kept, so an event sent again after a simulated failure
    // is counted once.
    if (seen.status == 200) {
        _envelopes.append({request.body, envelope});
    }
    reply(socket, seen.status, headers, "{\"id\":\"" + eventId + "\"}", close);
    if (seen.status == 200) {
        for (const QJsonObject& event : envelope.events()) {
            Q_EMIT eventReceived(event);
        }
    }
    Q_EMIT requestHandled();
}

void SentrySink::reply(QTcpSocket* socket, int status, const QList<QByteArray>& extraHeaders,
                       const QByteArray& body, bool close) {
    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\n";
    for (const QByteArray& header : extraHeaders) {
        response += header + "\r\n";
    }
    response += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    socket->write(response + body);
    if (close) {
        // The entry goes first, so that bytes still arriving are ignored. disconnectFromHost()
        // sends the pending reply before closing, and the disconnected handler then deletes the
        // socket.
        _readers.remove(socket);
        socket->disconnectFromHost();
    }
}

}  // namespace qm
