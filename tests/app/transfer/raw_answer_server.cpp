/*
 * Gathers a connection's request until the empty line that ends its head, then writes the fixed
 * answer once, whatever the method or path.
 */
#include "raw_answer_server.h"

#include <QTcpSocket>

namespace qm::test {

void RawAnswerServer::incomingConnection(qintptr descriptor) {
    auto* client = new QTcpSocket(this);
    client->setSocketDescriptor(descriptor);
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    // Answers once the request's head is complete.
    connect(client, &QTcpSocket::readyRead, this, [this, client] {
        const QByteArray head = client->property("head").toByteArray() + client->readAll();
        client->setProperty("head", head);
        if (client->property("answered").toBool() || !head.contains("\r\n\r\n")) {
            return;
        }
        client->setProperty("answered", true);
        client->write(_answer);
        // Closes only after the pending answer is written out, so a large one is not cut short.
        client->disconnectFromHost();
    });
}

}  // namespace qm::test
