/*
 * Times a server's silence, lets a coroutine wait on a reply, and turns a reply's outcome into an
 * exception. Reply signals restart one single-shot timer; when it runs out, the reply is aborted,
 * and the resulting finished signal wakes whoever waits. Waking does not mean success: the waiter
 * must call throwIfFailed() afterwards, and throwIfLengthDiffers() only once that has passed and
 * the body is complete.
 */
#include "http/reply_watch.h"

#include "http/http_client.h"

namespace qm {

int statusOf(const QNetworkReply& reply) {
    // Until the head arrives the attribute is an invalid QVariant, which toInt() turns into 0.
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

ReplyWatch::ReplyWatch(QNetworkReply* reply, std::chrono::milliseconds receiveTimeout,
                       QUrl requestedUrl)
    : _reply(reply), _requestedUrl(std::move(requestedUrl)) {
    _receiveTimer.setSingleShot(true);
    _receiveTimer.setInterval(receiveTimeout);
    connect(&_receiveTimer, &QTimer::timeout, this, &ReplyWatch::onTimeout);
    // Each sign of life from the server restarts the silence timer, unless a reader has paused it.
    connect(reply, &QNetworkReply::requestSent, this, &ReplyWatch::onActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::onActivity);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWatch::onActivity);
    connect(reply, &QNetworkReply::finished, &_receiveTimer, &QTimer::stop);
}

void ReplyWatch::onActivity() {
    // The finished check matters on resume: restarting the timer for a completed reply would later
    // mark it as timed out.
    if (!_paused && _reply && !_reply->isFinished()) {
        _receiveTimer.start();
    }
}

void ReplyWatch::pauseReceiveTimer() {
    _receiveTimer.stop();
    // Stopping the timer is not enough, since a readyRead during the pause would start it again;
    // the flag blocks that.
    _paused = true;
}

void ReplyWatch::resumeReceiveTimer() {
    _paused = false;
    // Starts a full interval, not the remainder: paused 5000 ms into 8000, the server gets 8000
    // again.
    onActivity();
}

void ReplyWatch::onTimeout() {
    // Set before abort(), which emits finished and leaves a cancellation error on the reply;
    // throwIfFailed() tests this flag first, so the timeout is what gets reported.
    _timedOut = true;
    if (_reply) {
        _reply->abort();
    }
}

QString ReplyWatch::detail(const QString& reason) const {
    return QStringLiteral("GET %1 failed: %2").arg(urlForMessages(_requestedUrl), reason);
}

HttpClientError ReplyWatch::failure(const QString& reason) const {
    return HttpClientError(detail(reason));
}

void ReplyWatch::throwIfFailed() const {
    if (_timedOut) {
        throw failure(QStringLiteral("nothing was received for %1 ms (receive timeout)")
                          .arg(_receiveTimer.interval()));
    }
    if (!_reply) {
        throw failure(QStringLiteral("the reply was destroyed"));
    }
    const int status = statusOf(*_reply);
    // Status 0 means no head came, so the network error below describes the failure. A 404 is
    // reported by its status even if Qt also set an error.
    if (status != 0 && (status < 200 || status > 299)) {
        const QString reason =
            QStringLiteral("the server answered status %1 %2")
                .arg(status)
                .arg(_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                .trimmed();
        throw HttpStatusError(status, detail(reason));
    }
    if (_reply->error() != QNetworkReply::NoError) {
        throw failure(_reply->errorString());
    }
}

void ReplyWatch::throwIfLengthDiffers(qint64 received) const {
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    // When Qt Network asked for compression itself it also decodes, and the length no longer
    // counts what is delivered. 204 and 304 answers never have a body.
    const bool decodedByQt = !_reply->request().hasRawHeader("Accept-Encoding") &&
                             _reply->hasRawHeader("Content-Encoding");
    const int status = statusOf(*_reply);
    if (!length.isValid() || decodedByQt || status == 204 || status == 304) {
        return;
    }
    // With 1000 bytes announced and 600 received, this throws.
    if (received != length.toLongLong()) {
        throw failure(QStringLiteral("the body ended after %1 of the %2 bytes announced")
                          .arg(received)
                          .arg(length.toLongLong()));
    }
}

bool ReplyWatch::Awaiter::await_ready() const {
    switch (_until) {
        case Until::Head:
            // A reply can finish without any head, for instance when connecting fails, so finished
            // must count as ready too.
            return _reply->isFinished() || statusOf(*_reply) != 0;
        case Until::DataOrFinished:
            return _reply->isFinished() || _reply->bytesAvailable() > 0;
        case Until::Finished:
            break;
    }
    return _reply->isFinished();
}

void ReplyWatch::Awaiter::await_suspend(std::coroutine_handle<> waiting) {
    _context = std::make_unique<QObject>();
    // Queued, so that the coroutine never runs inside the reply's own signal emission.
    auto wake = [this, waiting] {
        // Several wake-ups may be queued, such as readyRead followed by finished, but a suspended
        // coroutine may be resumed only once.
        if (!_woken) {
            _woken = true;
            waiting.resume();
        }
    };
    QObject::connect(_reply, &QNetworkReply::finished, _context.get(), wake, Qt::QueuedConnection);
    if (_until == Until::DataOrFinished) {
        QObject::connect(_reply, &QNetworkReply::readyRead, _context.get(), wake,
                         Qt::QueuedConnection);
    }
    if (_until == Until::Head) {
        QObject::connect(_reply, &QNetworkReply::metaDataChanged, _context.get(), wake,
                         Qt::QueuedConnection);
    }
}

}  // namespace qm
