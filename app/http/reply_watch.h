// Watches one network reply for the client: the receive timeout, waiting for the reply to move on,
// and the HttpClientError that describes a failed reply.
//
// The receive timer starts when the request has been sent and restarts at the response head and
// at every body piece; after receiveTimeout of silence it aborts the reply. A reader that works
// on a piece (writes it, reports progress) pauses the timer meanwhile, so its own work never
// counts as silence of the server.
#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <coroutine>
#include <memory>

#include "base/errors.h"

namespace qm {

class ReplyWatch : public QObject {
    Q_OBJECT
public:
    // requestedUrl: the URL the caller asked for, which failure texts name (not a redirect hop).
    ReplyWatch(QNetworkReply* reply, std::chrono::milliseconds receiveTimeout, QUrl requestedUrl);

    enum class Until { Head, DataOrFinished, Finished };

    // Suspends until the reply has its head, has bytes to read, or has finished (it always wakes
    // on finished).
    class Awaiter {
    public:
        Awaiter(QNetworkReply* reply, Until until) : _reply(reply), _until(until) {}
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const {}

    private:
        QNetworkReply* _reply;
        Until _until;
        bool _woken = false;
        // Receives the queued wake-ups; destroying it drops any that are still pending.
        std::unique_ptr<QObject> _context;
    };
    Awaiter head() const { return Awaiter(_reply, Until::Head); }
    Awaiter dataOrFinished() const { return Awaiter(_reply, Until::DataOrFinished); }
    Awaiter finished() const { return Awaiter(_reply, Until::Finished); }

    void pauseReceiveTimer();
    void resumeReceiveTimer();

    // Throws the HttpClientError for a reply that timed out or failed, or the HttpStatusError for
    // a status outside 200-299; does nothing for a reply that is still healthy.
    void throwIfFailed() const;
    // Throws when a finished body holds fewer or more bytes than its Content-Length announced:
    // Qt Network does not always report a connection lost mid-body as an error.
    void throwIfLengthDiffers(qint64 received) const;
    // An HttpClientError about this reply's URL with the given reason.
    HttpClientError failure(const QString& reason) const;

private:
    QString detail(const QString& reason) const;
    void onActivity();
    void onTimeout();

    QPointer<QNetworkReply> _reply;
    QUrl _requestedUrl;
    QTimer _receiveTimer;
    bool _timedOut = false;
    bool _paused = false;
};

// The status of a reply whose head has arrived; 0 before that.
int statusOf(const QNetworkReply& reply);

}  // namespace qm
