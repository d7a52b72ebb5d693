// Watches one network reply for the client: the receive timeout, waiting for the reply to move on,
// and the HttpClientError that describes a failed reply.
//
// The receive timer starts when the request has been sent and restarts at the response head, at
// a followed redirect and at every body piece; after receiveTimeout of silence it aborts the reply.
// A reader that works on a piece (writes it, reports progress) pauses the timer meanwhile, so its
// own work never counts as silence of the server.
#pragma once

#include <QMetaObject>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>

#include "utils/errors.h"

namespace qm {

class ReplyWatch : public QObject {
    Q_OBJECT
public:
    ReplyWatch(QNetworkReply* reply, std::chrono::milliseconds receiveTimeout);

    // Suspends until the reply has finished, or, with wakeOnData, until it has bytes to read.
    class Awaiter {
    public:
        Awaiter(QNetworkReply* reply, bool wakeOnData) : reply_(reply), wakeOnData_(wakeOnData) {}
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const {}

    private:
        QNetworkReply* reply_;
        bool wakeOnData_;
        bool woken_ = false;
        // Receives the queued wake-ups; destroying it drops any that are still pending.
        std::unique_ptr<QObject> context_;
    };
    Awaiter dataOrFinished() const { return Awaiter(reply_, true); }
    Awaiter finished() const { return Awaiter(reply_, false); }

    void pauseReceiveTimer();
    void resumeReceiveTimer();

    // True once the head of the final response (after redirects) has arrived.
    bool hasHead() const;
    // Throws the HttpClientError for a reply that timed out, failed, or answered a status outside
    // 200-299; does nothing for a reply that is still healthy.
    void throwIfFailed() const;
    // An HttpClientError about this reply's URL with the given reason.
    HttpClientError failure(const QString& reason) const;

private:
    void onActivity();
    void onTimeout();

    QPointer<QNetworkReply> reply_;
    QTimer receiveTimer_;
    bool timedOut_ = false;
    bool paused_ = false;
};

}  // namespace qm
