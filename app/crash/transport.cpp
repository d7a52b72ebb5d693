#include "crash/transport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "crash/blocking_sender.h"
#include "crash/rate_limit.h"
#include "crash/tls_roots.h"

namespace qm::crash {

Transport::Transport(Dsn dsn, TransportLimits limits)
    : dsn_(std::move(dsn)), limits_(limits), pausedUntil_(QDeadlineTimer(0)) {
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
        queue_.pop_front();
    }
    pump();
}

bool Transport::isIdle() const {
    return queue_.empty() && inFlight_ == 0;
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
    while (!queue_.empty() && inFlight_ < limits_.maxInFlight && network() != nullptr) {
        PendingEvent next = std::move(queue_.front());
        queue_.pop_front();
        send(next);
    }
    if (isIdle()) {
        Q_EMIT idle();
    }
}

void Transport::send(const PendingEvent& event) {
    QNetworkRequest request(dsn_.envelopeUrl());
    request.setRawHeader("X-Sentry-Auth", authHeader(dsn_));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(envelopeContentType));
    request.setTransferTimeout(limits_.sendTimeoutMs);
    if (dsn_.scheme == QStringLiteral("https")) {
        request.setSslConfiguration(reporterTlsConfiguration());
    }
    QNetworkReply* reply =
        network()->post(request, encodeEnvelope(event, dsn_, QDateTime::currentDateTimeUtc()));
    ++inFlight_;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void Transport::onFinished(QNetworkReply* reply) {
    reply->deleteLater();
    --inFlight_;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto pause =
        rateLimitPause(reply->rawHeader("X-Sentry-Rate-Limits"), reply->rawHeader("Retry-After"),
                       QDateTime::currentDateTimeUtc());
    if (pause) {
        pauseFor(*pause);
    } else if (status == 429) {
        pauseFor(defaultRateLimitPauseMs);
    }
    // Any other failure drops the event: the reporter must never make noise of its own.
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
        if (left <= 0 || (pausedPastDeadline && inFlight_ == 0)) {
            break;
        }
        timeout.start(static_cast<int>(left));
        loop.exec();
    }
    return isIdle();
}

void Transport::sendQueuedBlocking(const PendingEvent& extra, QDeadlineTimer deadline) {
    sendEnvelopeBlocking(dsn_, encodeEnvelope(extra, dsn_, QDateTime::currentDateTimeUtc()),
                         deadline);
    while (!queue_.empty() && !deadline.hasExpired()) {
        const PendingEvent next = std::move(queue_.front());
        queue_.pop_front();
        sendEnvelopeBlocking(dsn_, encodeEnvelope(next, dsn_, QDateTime::currentDateTimeUtc()),
                             deadline);
    }
}

void Transport::shutdown() {
    shutDown_ = true;
    resumeTimer_.stop();
    queue_.clear();
    if (network_) {
        const auto replies = network_->findChildren<QNetworkReply*>();
        for (QNetworkReply* reply : replies) {
            reply->disconnect(this);
            reply->abort();
        }
        network_.reset();
    }
    inFlight_ = 0;
    Q_EMIT idle();
}

}  // namespace qm::crash
