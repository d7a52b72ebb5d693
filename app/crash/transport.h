// Sends events to the server in the background: a bounded queue, a few POSTs in flight over a
// QNetworkAccessManager of its own, pauses when the server rate-limits us, and a bounded flush.
//
// Nothing here ever waits for the network except flush() and sendQueuedBlocking(), which are
// bounded by the caller's deadline. The server's rate limit pauses sending while queued events
// stay queued. With an offline cache, an event that could not be delivered (no connection,
// timeout, 5xx, 429, pushed out of the full queue, or left over by storeUnsent()) is stored for
// the next start, and a stored envelope is deleted once the server took it; an answer of 4xx
// other than 429 drops either. Without a cache such events are dropped without noise.
#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <memory>

#include "crash/dsn.h"
#include "crash/envelope.h"
#include "crash/offline_cache.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace qm::crash {

struct TransportLimits {
    int maxQueued = 30;          // past this the oldest queued event is dropped
    int maxInFlight = 2;         // POSTs at once
    int sendTimeoutMs = 10'000;  // a POST silent this long is dropped
};

class Transport : public QObject {
    Q_OBJECT
public:
    Transport(Dsn dsn, TransportLimits limits, std::shared_ptr<OfflineCache> cache = {});
    ~Transport() override;

    // Queues the event and starts sending it when a slot is free; returns at once.
    void enqueue(PendingEvent event);

    // Queues the envelopes an earlier run stored, ahead of every event queued so far.
    void enqueueStored(const QStringList& files);

    // Stores every event still queued or in flight in the cache and forgets it; for the end
    // of the exit flush.
    void storeUnsent();

    // Runs a local event loop until every queued and in-flight event is done or maxMs have
    // passed; returns early when a rate limit outlasts maxMs. True when nothing is left.
    bool flush(int maxMs);

    // For a dying process whose event loop may never run again: sends extra first, then the
    // queued events, one blocking POST after another, until the deadline.
    void sendQueuedBlocking(const PendingEvent& extra, QDeadlineTimer deadline);

    // Aborts every send and forgets the queue; the network manager is released. Later
    // enqueue() calls are dropped.
    void shutdown();

    bool isIdle() const;

Q_SIGNALS:
    // Nothing queued, nothing in flight.
    void idle();
    // One POST has ended, whatever its outcome.
    void sendFinished();

private:
    void pump();
    // False when there was nothing to send: a stored file that is unreadable or not ours.
    bool send(const PendingEvent& event);
    void onFinished(QNetworkReply* reply, const PendingEvent& event, const QByteArray& envelope);
    // Keeps an undelivered event for the next start (a stored one simply stays where it is).
    void keep(const PendingEvent& event, const QByteArray& envelope);
    void pauseFor(qint64 ms);
    QNetworkAccessManager* network();

    Dsn _dsn;
    TransportLimits _limits;
    std::shared_ptr<OfflineCache> _cache;
    std::deque<PendingEvent> _queue;
    struct InFlight {
        PendingEvent event;
        QByteArray envelope;
    };
    QHash<QNetworkReply*, InFlight> _inFlight;
    bool _shutDown = false;
    QDeadlineTimer _pausedUntil;
    QTimer _resumeTimer;
    std::unique_ptr<QNetworkAccessManager> _network;
};

}  // namespace qm::crash
