/*
 * Moves events from _queue to _inFlight and, when delivery fails, into the offline cache. pump()
 * is the one place that starts background POSTs; it runs after queueing, after a reply and when a
 * pause ends. onFinished() settles an event's fate and records any pause before pumping again.
 * sendQueuedBlocking() bypasses this path and needs no event loop. After shutdown() the object
 * stays closed, so unsent events must be stored before it.
 */
#include "crash/transport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "crash/blocking_sender.h"
#include "crash/rate_limit.h"
#include "crash/stored_envelope.h"
#include "crash/tls_roots.h"

namespace qm::crash {
namespace {

enum class Outcome { Accepted, Undelivered, Refused };

// No connection, a timeout, a server error or a rate limit may pass; any other answer will not.
Outcome outcomeOf(QNetworkReply* reply) {
    // The attribute is missing when no HTTP answer arrived, as after a failed connection or a
    // timeout, so the status decides here and not the reply's error code.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return Outcome::Undelivered;
    }
    const int code = status.toInt();
    if (code >= 200 && code < 300) {
        return Outcome::Accepted;
    }
    if (code == 429 || code >= 500) {
        return Outcome::Undelivered;
    }
    return Outcome::Refused;
}

}  // namespace

Transport::Transport(Dsn dsn, TransportLimits limits, std::shared_ptr<OfflineCache> cache)
    : _dsn(std::move(dsn)),
      _limits(limits),
      _cache(std::move(cache)),
      _pausedUntil(QDeadlineTimer(0)) {
    _resumeTimer.setSingleShot(true);
    connect(&_resumeTimer, &QTimer::timeout, this, &Transport::pump);
}

Transport::~Transport() {
    shutdown();
}

void Transport::enqueue(PendingEvent event) {
    if (_shutDown) {
        return;
    }
    _queue.push_back(std::move(event));
    // With maxQueued at 30, the 31st event pushes the front one out into the cache. If that one is
    // a stored file, it just stays on disk.
    while (static_cast<int>(_queue.size()) > _limits.maxQueued) {
        keep(_queue.front(), {});
        _queue.pop_front();
    }
    pump();
}

void Transport::enqueueStored(const QStringList& files) {
    if (_shutDown) {
        return;
    }
    // Pushing to the front in reverse keeps the order: files a, b ahead of queued x gives b, x and
    // then a, b, x. The queue may exceed maxQueued until the next enqueue().
    for (auto file = files.crbegin(); file != files.crend(); ++file) {
        _queue.push_front({{}, {}, *file});
    }
    pump();
}

void Transport::keep(const PendingEvent& event, const QByteArray& envelope) {
    // A stored event already has its file, so writing it again would leave a duplicate for the
    // next start.
    if (!_cache || !event.storedFile.isEmpty()) {
        return;
    }
    // An empty envelope means the event was never encoded; a sent one is stored with the very
    // bytes that were posted.
    const QByteArray bytes = envelope.isEmpty()
                                 ? encodeEnvelope(event, _dsn, QDateTime::currentDateTimeUtc())
                                 : envelope;
    _cache->store(event.eventId, bytes);
}

void Transport::storeUnsent() {
    // Both lists must be saved before shutdown(), which clears them and cuts the replies off from
    // onFinished().
    for (const InFlight& sending : std::as_const(_inFlight)) {
        keep(sending.event, sending.envelope);
    }
    for (const PendingEvent& event : _queue) {
        keep(event, {});
    }
    shutdown();
}

bool Transport::isIdle() const {
    return _queue.empty() && _inFlight.isEmpty();
}

QNetworkAccessManager* Transport::network() {
    // Qt Network needs an application object; without one the queue waits for the blocking
    // path at termination.
    if (!_network && QCoreApplication::instance() != nullptr) {
        _network = std::make_unique<QNetworkAccessManager>();
        _network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return _network.get();
}

void Transport::pump() {
    if (_shutDown) {
        return;
    }
    if (!_pausedUntil.hasExpired()) {
        // A pause is at most a day, 86,400,000 ms, which fits an int. Starting the timer again
        // replaces the earlier wait.
        _resumeTimer.start(static_cast<int>(std::max<qint64>(_pausedUntil.remainingTime(), 1)));
        return;
    }
    // An event that send() turns down takes no slot, so the loop goes straight on to the next one.
    while (!_queue.empty() && _inFlight.size() < _limits.maxInFlight && network() != nullptr) {
        PendingEvent next = std::move(_queue.front());
        _queue.pop_front();
        send(next);
    }
    if (isIdle()) {
        Q_EMIT idle();
    }
}

bool Transport::send(const PendingEvent& event) {
    QByteArray envelope;
    if (event.storedFile.isEmpty()) {
        envelope = encodeEnvelope(event, _dsn, QDateTime::currentDateTimeUtc());
    } else {
        const auto stored = _cache ? _cache->read(event.storedFile) : std::nullopt;
        // A file that cannot be read or is not ours is deleted, or it would be tried again at
        // every start. A good one stays on disk until the server has answered.
        if (!stored || !isOwnEnvelope(*stored, _dsn)) {
            if (_cache) {
                _cache->remove(event.storedFile);
            }
            return false;
        }
        envelope = *stored;
    }
    QNetworkRequest request(_dsn.envelopeUrl());
    request.setRawHeader("X-Sentry-Auth", authHeader(_dsn));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(envelopeContentType));
    request.setTransferTimeout(_limits.sendTimeoutMs);
    if (_dsn.scheme == QStringLiteral("https")) {
        request.setSslConfiguration(reporterTlsConfiguration());
    }
    QNetworkReply* reply = network()->post(request, envelope);
    _inFlight.insert(reply, {event, envelope});
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The entry leaves _inFlight first, so the slot is free when onFinished() calls pump() and
        // isIdle() counts correctly.
        const InFlight sent = _inFlight.take(reply);
        onFinished(reply, sent.event, sent.envelope);
    });
    return true;
}

void Transport::onFinished(QNetworkReply* reply, const PendingEvent& event,
                           const QByteArray& envelope) {
    // The reply is still emitting finished here, so it may only be deleted later, from the event
    // loop.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    switch (outcomeOf(reply)) {
        case Outcome::Undelivered:
            keep(event, envelope);
            break;
        case Outcome::Accepted:
        case Outcome::Refused:
            if (_cache && !event.storedFile.isEmpty()) {
                _cache->remove(event.storedFile);
            }
            break;
    }
    // The headers are read whatever the outcome: a 200 can ask for a pause too. It must be set
    // before pump() below, or the next event would go out at once.
    const auto pause =
        rateLimitPause(reply->rawHeader("X-Sentry-Rate-Limits"), reply->rawHeader("Retry-After"),
                       QDateTime::currentDateTimeUtc());
    if (pause) {
        pauseFor(*pause);
    } else if (status == 429) {
        pauseFor(defaultRateLimitPauseMs);
    }
    Q_EMIT sendFinished();
    pump();
}

void Transport::pauseFor(qint64 ms) {
    const QDeadlineTimer until(ms);
    // Answers of parallel POSTs can only lengthen a pause: with 50 s left, a new request for 5 s
    // changes nothing.
    if (_pausedUntil.hasExpired() || until.deadline() > _pausedUntil.deadline()) {
        _pausedUntil = until;
    }
}

bool Transport::flush(int maxMs) {
    const QDeadlineTimer deadline(maxMs, Qt::PreciseTimer);
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &Transport::idle, &loop, &QEventLoop::quit);
    connect(this, &Transport::sendFinished, &loop, &QEventLoop::quit);
    // Each signal ends one round and the state is checked afresh. quit() only marks the loop to
    // end, so the pump() that follows sendFinished in onFinished() still runs first. On timeout
    // the queue is left as it is for the caller.
    while (!isIdle() && !_shutDown) {
        const qint64 left = deadline.remainingTime();
        // A rate limit that outlasts the deadline leaves nothing to wait for once no send is
        // in flight.
        const bool pausedPastDeadline =
            !_pausedUntil.hasExpired() && _pausedUntil.deadline() >= deadline.deadline();
        // With maxMs 2000 and a 60 s pause, this stops at once if no POST is open; otherwise it
        // waits for the open ones.
        if (left <= 0 || (pausedPastDeadline && _inFlight.isEmpty())) {
            break;
        }
        timeout.start(static_cast<int>(left));
        loop.exec();
    }
    return isIdle();
}

void Transport::sendQueuedBlocking(const PendingEvent& extra, QDeadlineTimer deadline) {
    // The extra event goes first to get the most of the deadline. A rate limit pause is not
    // consulted here, and events in _inFlight are left alone.
    const QByteArray first = encodeEnvelope(extra, _dsn, QDateTime::currentDateTimeUtc());
    if (!sendEnvelopeBlocking(_dsn, first, deadline)) {
        keep(extra, first);
    }
    while (!_queue.empty()) {
        const PendingEvent next = std::move(_queue.front());
        _queue.pop_front();
        if (!next.storedFile.isEmpty()) {
            continue;  // already on disk for the next start
        }
        const QByteArray envelope = encodeEnvelope(next, _dsn, QDateTime::currentDateTimeUtc());
        // Once the deadline has passed, the remaining events skip the network and go straight to
        // the cache.
        if (deadline.hasExpired() || !sendEnvelopeBlocking(_dsn, envelope, deadline)) {
            keep(next, envelope);
        }
    }
}

void Transport::shutdown() {
    // Set first, so that a pump() or enqueue() reached from here on returns without sending.
    _shutDown = true;
    _resumeTimer.stop();
    _queue.clear();
    _inFlight.clear();
    if (_network) {
        const auto replies = _network->findChildren<QNetworkReply*>();
        for (QNetworkReply* reply : replies) {
            // abort() emits finished, so the connection must go first, or onFinished() would run
            // with the emptied _inFlight.
            reply->disconnect(this);
            reply->abort();
        }
        _network.reset();
    }
    // Wakes a flush() still waiting in its loop. The destructor calls shutdown() again, which then
    // finds no network to release.
    Q_EMIT idle();
}

}  // namespace qm::crash
