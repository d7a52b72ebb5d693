/*
 * Writes one HTTP/1.1 POST by hand and reads just enough of the answer to learn its status.
 * Connecting, writing and waiting share one deadline, so each step gets only the time the earlier
 * ones left. A failed connection, a timeout and a connection closed too early all give false, and
 * nothing is retried here.
 */
#include "crash/blocking_sender.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <memory>

#include "crash/envelope.h"
#include "crash/tls_roots.h"

namespace qm::crash {
namespace {

int remainingMs(const QDeadlineTimer& deadline) {
    // Kept at zero or above, because the socket's wait functions take -1 as no time limit.
    return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
}

QByteArray requestHead(const Dsn& dsn, qsizetype bodySize) {
    const QUrl url = dsn.envelopeUrl();
    QByteArray hostHeader = url.host(QUrl::FullyEncoded).toUtf8();
    // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 9000
    // becomes "[::1]:9000".
    if (hostHeader.contains(':')) {
        hostHeader = '[' + hostHeader + ']';
    }
    if (url.port() >= 0) {
        hostHeader += ':' + QByteArray::number(url.port());
    }
    return "POST " + url.path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.1\r\n" +
           "Host: " + hostHeader + "\r\n" + "X-Sentry-Auth: " + authHeader(dsn) + "\r\n" +
           "Content-Type: " + envelopeContentType + "\r\n" +
           "Content-Length: " + QByteArray::number(bodySize) + "\r\n" + "Connection: close\r\n\r\n";
}

std::unique_ptr<QTcpSocket> connectTo(const Dsn& dsn, const QDeadlineTimer& deadline) {
    const bool tls = dsn.scheme == QStringLiteral("https");
    const quint16 port = static_cast<quint16>(dsn.port >= 0 ? dsn.port : (tls ? 443 : 80));
    if (tls) {
        auto socket = std::make_unique<QSslSocket>();
        socket->setSslConfiguration(reporterTlsConfiguration());
        socket->connectToHostEncrypted(dsn.host, port);
        // This wait spans both the TCP connection and the TLS handshake, so no byte of the request
        // is written before encryption is in place.
        if (!socket->waitForEncrypted(remainingMs(deadline))) {
            return nullptr;
        }
        return socket;
    }
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(dsn.host, port);
    if (!socket->waitForConnected(remainingMs(deadline))) {
        return nullptr;
    }
    return socket;
}

}  // namespace

bool sendEnvelopeBlocking(const Dsn& dsn, const QByteArray& envelope, QDeadlineTimer deadline) {
    if (deadline.hasExpired()) {
        return false;
    }
    const std::unique_ptr<QTcpSocket> socket = connectTo(dsn, deadline);
    if (!socket) {
        return false;
    }
    socket->write(requestHead(dsn, envelope.size()));
    socket->write(envelope);
    // One wait may send only part of the data, so it repeats until the socket's buffer is empty.
    while (socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(remainingMs(deadline))) {
            return false;
        }
    }
    // The status line is enough: the body of the answer does not matter.
    QByteArray answer;
    while (!answer.contains("\r\n")) {
        if (deadline.hasExpired() || !socket->waitForReadyRead(remainingMs(deadline))) {
            return false;
        }
        answer += socket->readAll();
    }
    // "HTTP/1.1 200 OK" gives 200 from its second part; a missing or non-numeric part gives 0,
    // which counts as failure.
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    const int status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
    socket->abort();
    return status >= 200 && status < 300;
}

}  // namespace qm::crash
