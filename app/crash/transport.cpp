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
    : dsn_(std::move(dsn)),
      limits_(limits),
      cache_(std::move(cache)),
      pausedUntil_(QDeadlineTimer(0)) {
    resumeTimer_.setSingleShot(true);
    connect(&resumeTimer_, &QTimer::timeout, this, &Transport::pump);
}

Transport::~Transport() {
    shutdown();
}

void Transport::enqueue(PendingEvent event) {
    if (shutDown_) {
        return;
    }
    queue_.push_back(std::move(event));
    while (static_cast<int>(queue_.size()) > limits_.maxQueued) {
        keep(queue_.front(), {});
        queue_.pop_front();
    }
    pump();
}

void Transport::enqueueStored(const QStringList& files) {
    if (shutDown_) {
        return;
    }
    for (auto file = files.crbegin(); file != files.crend(); ++file) {
        queue_.push_front({{}, {}, *file});
    }
    pump();
}

void Transport::keep(const PendingEvent& event, const QByteArray& envelope) {
    if (!cache_ || !event.storedFile.isEmpty()) {
        return;
    }
    const QByteArray bytes = envelope.isEmpty()
                                 ? encodeEnvelope(event, dsn_, QDateTime::currentDateTimeUtc())
                                 : envelope;
    cache_->store(event.eventId, bytes);
}

void Transport::storeUnsent() {
    for (const InFlight& sending : std::as_const(inFlight_)) {
        keep(sending.event, sending.envelope);
    }
    for (const PendingEvent& event : queue_) {
        keep(event, {});
    }
    shutdown();
}

bool Transport::isIdle() const {
    return queue_.empty() && inFlight_.isEmpty();
}

QNetworkAccessManager* Transport::network() {
    // Qt Network needs an application object; without one the queue waits for the blocking
    // path at termination.
    if (!network_ && QCoreApplication::instance() != nullptr) {
        network_ = std::make_unique<QNetworkAccessManager>();
        network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return network_.get();
}

void Transport::pump() {
    if (shutDown_) {
        return;
    }
    if (!pausedUntil_.hasExpired()) {
        resumeTimer_.start(static_cast<int>(std::max<qint64>(pausedUntil_.remainingTime(), 1)));
        return;
    }
    while (!queue_.empty() && inFlight_.size() < limits_.maxInFlight && network() != nullptr) {
        PendingEvent next = std::move(queue_.front());
        queue_.pop_front();
        send(next);
    }
    if (isIdle()) {
        Q_EMIT idle();
    }
}

bool Transport::send(const PendingEvent& event) {
    QByteArray envelope;
    if (event.storedFile.isEmpty()) {
        envelope = encodeEnvelope(event, dsn_, QDateTime::currentDateTimeUtc());
    } else {
        const auto stored = cache_ ? cache_->read(event.storedFile) : std::nullopt;
        if (!stored || !isOwnEnvelope(*stored, dsn_)) {
            if (cache_) {
                cache_->remove(event.storedFile);
            }
            return false;
        }
        envelope = *stored;
    }
    QNetworkRequest request(dsn_.envelopeUrl());
    request.setRawHeader("X-Sentry-Auth", authHeader(dsn_));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(envelopeContentType));
    request.setTransferTimeout(limits_.sendTimeoutMs);
    if (dsn_.scheme == QStringLiteral("https")) {
        request.setSslConfiguration(reporterTlsConfiguration());
    }
    QNetworkReply* reply = network()->post(request, envelope);
    inFlight_.insert(reply, {event, envelope});
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        const InFlight sent = inFlight_.take(reply);
        onFinished(reply, sent.event, sent.envelope);
    });
    return true;
}

void Transport::onFinished(QNetworkReply* reply, const PendingEvent& event,
                           const QByteArray& envelope) {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    switch (outcomeOf(reply)) {
        case Outcome::Undelivered:
            keep(event, envelope);
            break;
        case Outcome::Accepted:
        case Outcome::Refused:
            if (cache_ && !event.storedFile.isEmpty()) {
                cache_->remove(event.storedFile);
            }
            break;
    }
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
    if (pausedUntil_.hasExpired() || until.deadline() > pausedUntil_.deadline()) {
        pausedUntil_ = until;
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
    while (!isIdle() && !shutDown_) {
        const qint64 left = deadline.remainingTime();
        // A rate limit that outlasts the deadline leaves nothing to wait for once no send is
        // in flight.
        const bool pausedPastDeadline =
            !pausedUntil_.hasExpired() && pausedUntil_.deadline() >= deadline.deadline();
        if (left <= 0 || (pausedPastDeadline && inFlight_.isEmpty())) {
            break;
        }
        timeout.start(static_cast<int>(left));
        loop.exec();
    }
    return isIdle();
}

void Transport::sendQueuedBlocking(const PendingEvent& extra, QDeadlineTimer deadline) {
    const QByteArray first = encodeEnvelope(extra, dsn_, QDateTime::currentDateTimeUtc());
    if (!sendEnvelopeBlocking(dsn_, first, deadline)) {
        keep(extra, first);
    }
    while (!queue_.empty()) {
        const PendingEvent next = std::move(queue_.front());
        queue_.pop_front();
        if (!next.storedFile.isEmpty()) {
            continue;  // already on disk for the next start
        }
        const QByteArray envelope = encodeEnvelope(next, dsn_, QDateTime::currentDateTimeUtc());
        if (deadline.hasExpired() || !sendEnvelopeBlocking(dsn_, envelope, deadline)) {
            keep(next, envelope);
        }
    }
}

void Transport::shutdown() {
    shutDown_ = true;
    resumeTimer_.stop();
    queue_.clear();
    inFlight_.clear();
    if (network_) {
        const auto replies = network_->findChildren<QNetworkReply*>();
        for (QNetworkReply* reply : replies) {
            reply->disconnect(this);
            reply->abort();
        }
        network_.reset();
    }
    Q_EMIT idle();
}

}  // namespace qm::crash
