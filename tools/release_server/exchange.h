// One connection of the release server: reads one request head, asks the server for the plan, and
// plays it (head, body in bounded chunks, pause, trickle, fault), then closes. No keep-alive.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QTcpSocket>
#include <functional>

#include "http_request.h"
#include "response_plan.h"

namespace qm::tools {

class Exchange : public QObject {
    Q_OBJECT
public:
    using Router = std::function<ResponsePlan(const HttpRequest& request)>;

    // Takes ownership of socket; deletes itself when the connection ends.
    Exchange(QTcpSocket* socket, Router router);

private:
    void onReadyRead();
    void start(const ResponsePlan& plan);
    void pump();
    void finish();
    qint64 bodySize() const;
    qint64 nextStop() const;

    QTcpSocket* socket_;
    Router router_;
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
