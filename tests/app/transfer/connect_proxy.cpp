/*
 * Keeps each connection's progress in properties of its client socket: bytes gather in "head"
 * until the empty line, then "tunnel" is set and the request is answered once. An accepted request
 * opens a second socket, owned by the client's, and only that socket's connected signal sends the
 * 200 and joins the two. The work runs in signal handlers, so the proxy's thread must run an event
 * loop meanwhile.
 */
#include "connect_proxy.h"

#include <QPointer>
#include <QTcpSocket>

namespace qm::test {

void ConnectProxy::incomingConnection(qintptr descriptor) {
    auto* client = new QTcpSocket(this);
    client->setSocketDescriptor(descriptor);
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    // Reads the CONNECT request's head, then answers or opens the tunnel.
    connect(client, &QTcpSocket::readyRead, this, [this, client] {
        // Once the head is complete, later bytes stay unread here for the forwarding handler
        // connected below.
        if (client->property("tunnel").toBool()) {
            return;
        }
        QByteArray head = client->property("head").toByteArray() + client->readAll();
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            client->setProperty("head", head);
            return;
        }
        client->setProperty("tunnel", true);
        const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
        const QByteArray target = words.size() >= 2 ? words[1] : QByteArray();
        // Recorded before the mode is checked, so refused requests count among the targets too.
        _targets.append(target);
        if (_mode == Mode::Refuse || words.value(0) != "CONNECT") {
            client->write(
                "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        // Bytes that came with the head but after its empty line already belong to the tunnel; the
        // 4 skips "\r\n\r\n".
        const QByteArray early = head.mid(end + 4);
        QPointer<QTcpSocket> upstream = new QTcpSocket(client);
        const qsizetype colon = target.lastIndexOf(':');
        connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!early.isEmpty()) {
                upstream->write(early);
            }
            connect(client, &QTcpSocket::readyRead, upstream,
                    [client, upstream] { upstream->write(client->readAll()); });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            connect(upstream, &QTcpSocket::disconnected, client,
                    [client] { client->disconnectFromHost(); });
            connect(client, &QTcpSocket::disconnected, upstream,
                    [upstream] { upstream->disconnectFromHost(); });
        });
        connect(upstream, &QTcpSocket::errorOccurred, client, [client] {
            client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
        });
        upstream->connectToHost(QString::fromLatin1(target.left(colon)),
                                target.mid(colon + 1).toUShort());
    });
}

}  // namespace qm::test
