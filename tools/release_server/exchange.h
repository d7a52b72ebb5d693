// One connection of the release server: reads one request head, asks the server for the plan, and
// plays it (head, body in bounded chunks, pause, trickle, fault), then closes. No keep-alive. A
// latency, when given, delays the head (and so everything after it) by that long after the
// request, on a timer of this connection's own, so other connections go on meanwhile.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QTcpSocket>
#include <chrono>
#include <functional>
#include <memory>

#include "line_rate.h"

#include "http_request.h"
#include "response_plan.h"

namespace qm::tools {

class Exchange : public QObject {
    Q_OBJECT
public:
    using Router = std::function<ResponsePlan(const HttpRequest& request)>;
    // Told once the connection ends: the request's target and the bytes written for it, head
    // included.
    using Ended = std::function<void(const QByteArray& target, qint64 bytes)>;

    // Takes ownership of socket; deletes itself when the connection ends. A line, when given,
    // limits how fast the body goes out; a latency above zero is waited before the head.
    Exchange(QTcpSocket* socket, Router router, std::shared_ptr<LineRate> line = {},
             Ended ended = {}, std::chrono::milliseconds latency = {});
    ~Exchange() override;

private:
    void onReadyRead();
    void start(const ResponsePlan& plan);
    void pump();
    void finish();
    qint64 bodySize() const;
    qint64 nextStop() const;

    QTcpSocket* _socket;
    Router _router;
    std::shared_ptr<LineRate> _line;
    Ended _ended;
    std::chrono::milliseconds _latency;
    QByteArray _target;
    qint64 _headBytes = 0;
    QByteArray _head;
    bool _answered = false;
    ResponsePlan _plan;
    QFile _file;
    qint64 _sent = 0;
    bool _waiting = false;  // a latency, pause or trickle timer is pending
    bool _paused = false;   // the one pause has been taken
    bool _done = false;
};

}  // namespace qm::tools
