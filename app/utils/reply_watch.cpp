/*
 * Supervises one network reply: it aborts the reply after too long a silence, lets a coroutine
 * sleep until the reply moves on, and turns a failed reply into an exception. The reply's signals
 * feed onActivity(), which restarts the timer; a timeout sets timedOut_ and aborts, which finishes
 * the reply and wakes the waiting coroutine. The awaiter itself reports no failure, so the
 * coroutine has to call throwIfFailed() after waking.
 */
#include "utils/reply_watch.h"

#include "utils/http_client.h"

namespace qm {

// Gives 0 while no status is known, because an unset attribute converts to 0; the callers rely on
// that to mean "no head yet".
int statusOf(const QNetworkReply& reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

ReplyWatch::ReplyWatch(QNetworkReply* reply, std::chrono::milliseconds receiveTimeout,
                       QUrl requestedUrl)
    : reply_(reply), requestedUrl_(std::move(requestedUrl)) {
    // The timer is only set up here and starts with the first activity signal, so time spent
    // connecting does not count.
    receiveTimer_.setSingleShot(true);
    receiveTimer_.setInterval(receiveTimeout);
    connect(&receiveTimer_, &QTimer::timeout, this, &ReplyWatch::onTimeout);
    // Each sign of life from the server restarts the silence timer, unless a reader has paused it.
    connect(reply, &QNetworkReply::requestSent, this, &ReplyWatch::onActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::onActivity);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWatch::onActivity);
    connect(reply, &QNetworkReply::finished, &receiveTimer_, &QTimer::stop);
}

void ReplyWatch::onActivity() {
    // A signal that arrives after the end must not restart the timer, or a finished reply would
    // later be marked as timed out.
    if (!paused_ && reply_ && !reply_->isFinished()) {
        receiveTimer_.start();
    }
}

void ReplyWatch::pauseReceiveTimer() {
    receiveTimer_.stop();
    paused_ = true;
}

void ReplyWatch::resumeReceiveTimer() {
    // Must come before onActivity(), which does nothing while paused_ is set. The reader then gets
    // a full new interval, not the rest of the old one.
    paused_ = false;
    onActivity();
}

void ReplyWatch::onTimeout() {
    // Set before abort(), which can emit finished() at once, so that whoever reacts to it already
    // sees a timeout and not a plain cancellation.
    timedOut_ = true;
    if (reply_) {
        reply_->abort();
    }
}

QString ReplyWatch::detail(const QString& reason) const {
    return QStringLiteral("GET %1 failed: %2").arg(urlForMessages(requestedUrl_), reason);
}

HttpClientError ReplyWatch::failure(const QString& reason) const {
    return HttpClientError(detail(reason));
}

void ReplyWatch::throwIfFailed() const {
    // The timeout goes first, since the abort it causes also leaves an error on the reply. The
    // status goes before the network error because Qt Network reports an answer such as 404 as an
    // error too, and the status says more. A refused connection has status 0 and falls through to
    // errorString().
    if (timedOut_) {
        throw failure(QStringLiteral("nothing was received for %1 ms (receive timeout)")
                          .arg(receiveTimer_.interval()));
    }
    if (!reply_) {
        throw failure(QStringLiteral("the reply was destroyed"));
    }
    const int status = statusOf(*reply_);
    if (status != 0 && (status < 200 || status > 299)) {
        const QString reason =
            QStringLiteral("the server answered status %1 %2")
                .arg(status)
                .arg(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                .trimmed();
        throw HttpStatusError(status, detail(reason));
    }
    if (reply_->error() != QNetworkReply::NoError) {
        throw failure(reply_->errorString());
    }
}

void ReplyWatch::throwIfLengthDiffers(qint64 received) const {
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    // When Qt Network asked for compression itself it also decodes, and the length no longer
    // counts what is delivered. 204 and 304 answers never have a body.
    const bool decodedByQt = !reply_->request().hasRawHeader("Accept-Encoding") &&
                             reply_->hasRawHeader("Content-Encoding");
    const int status = statusOf(*reply_);
    if (!length.isValid() || decodedByQt || status == 204 || status == 304) {
        return;
    }
    // Compares in both directions: with 1000 bytes announced, both 900 and 1100 received are
    // failures.
    if (received != length.toLongLong()) {
        throw failure(QStringLiteral("the body ended after %1 of the %2 bytes announced")
                          .arg(received)
                          .arg(length.toLongLong()));
    }
}

// Catches what has already happened. A reply that is finished emits no further finished(), so
// suspending on it would leave the coroutine asleep for good.
bool ReplyWatch::Awaiter::await_ready() const {
    switch (until_) {
        case Until::Head:
            return reply_->isFinished() || statusOf(*reply_) != 0;
        case Until::DataOrFinished:
            return reply_->isFinished() || reply_->bytesAvailable() > 0;
        case Until::Finished:
            break;
    }
    return reply_->isFinished();
}

void ReplyWatch::Awaiter::await_suspend(std::coroutine_handle<> waiting) {
    context_ = std::make_unique<QObject>();
    // Queued, so that the coroutine never runs inside the reply's own signal emission.
    auto wake = [this, waiting] {
        if (!woken_) {
            // Several wake-ups may be queued, but a coroutine may be resumed only once per
            // suspension. The flag is set before resume() because resuming can destroy this
            // awaiter, so nothing may touch it afterwards.
            woken_ = true;
            waiting.resume();
        }
    };
    // Connected for every kind of wait, so a reply that fails before its head or first byte still
    // wakes the coroutine.
    QObject::connect(reply_, &QNetworkReply::finished, context_.get(), wake, Qt::QueuedConnection);
    if (until_ == Until::DataOrFinished) {
        QObject::connect(reply_, &QNetworkReply::readyRead, context_.get(), wake,
                         Qt::QueuedConnection);
    }
    if (until_ == Until::Head) {
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, context_.get(), wake,
                         Qt::QueuedConnection);
    }
}

}  // namespace qm
