// One connection of the release server: reads one request head, asks the server for the plan, and
// plays it (head, body in bounded chunks, pause, trickle, fault), then closes. No keep-alive.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QTcpSocket>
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
    // limits how fast the body goes out.
    Exchange(QTcpSocket* socket, Router router, std::shared_ptr<LineRate> line = {},
             Ended ended = {});
    ~Exchange() override;

private:
    void onReadyRead();
    void start(const ResponsePlan& plan);
    void pump();
    void finish();
    qint64 bodySize() const;
    qint64 nextStop() const;

    QTcpSocket* socket_;
    Router router_;
    std::shared_ptr<LineRate> line_;
    Ended ended_;
    QByteArray target_;
    qint64 headBytes_ = 0;
    QByteArray head_;
    bool answered_ = false;
    ResponsePlan plan_;
    QFile file_;
    qint64 sent_ = 0;
    bool waiting_ = false;  // a pause or trickle timer is pending
    bool paused_ = false;   // the one pause has been taken
    bool done_ = false;
};

}  // namespace qm::tools
