// A local server on 127.0.0.1 that answers every request with the same bytes, head and body
// written exactly as given, then closes the connection: a mirror whose answer is odd in ways the
// release server never is.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>

namespace qm::test {

class RawAnswerServer : public QTcpServer {
public:
    explicit RawAnswerServer(QByteArray answer) : _answer(std::move(answer)) {}

    bool start() { return listen(QHostAddress::LocalHost, 0); }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QByteArray _answer;
};

}  // namespace qm::test
