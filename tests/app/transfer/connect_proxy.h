// A local HTTP proxy that speaks only CONNECT, on 127.0.0.1: it opens the tunnel to the target and
// copies bytes both ways, or refuses every tunnel with 403. It records the targets asked for.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>

namespace qm::test {

class ConnectProxy : public QTcpServer {
public:
    enum class Mode { Tunnel, Refuse };
    explicit ConnectProxy(Mode mode) : _mode(mode) {}

    bool start() { return listen(QHostAddress::LocalHost, 0); }
    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(serverPort()); }
    // The "host:port" of every CONNECT received, in order.
    const QList<QByteArray>& targets() const { return _targets; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Mode _mode;
    QList<QByteArray> _targets;
};

}  // namespace qm::test
