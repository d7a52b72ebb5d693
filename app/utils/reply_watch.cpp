#include "utils/reply_watch.h"

#include <QNetworkReply>

#include "utils/http_client.h"

namespace qm {

ReplyWatch::ReplyWatch(QNetworkReply* reply, std::chrono::milliseconds receiveTimeout)
    : reply_(reply) {
    receiveTimer_.setSingleShot(true);
    receiveTimer_.setInterval(receiveTimeout);
    connect(&receiveTimer_, &QTimer::timeout, this, &ReplyWatch::onTimeout);
    // Each sign of life from the server restarts the silence timer, unless a reader has paused it.
    connect(reply, &QNetworkReply::requestSent, this, &ReplyWatch::onActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::onActivity);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWatch::onActivity);
    connect(reply, &QNetworkReply::redirected, this, &ReplyWatch::onActivity);
    connect(reply, &QNetworkReply::finished, &receiveTimer_, &QTimer::stop);
}

void ReplyWatch::onActivity() {
    if (!paused_ && reply_ && !reply_->isFinished()) {
        receiveTimer_.start();
    }
}

void ReplyWatch::pauseReceiveTimer() {
    receiveTimer_.stop();
    paused_ = true;
}

void ReplyWatch::resumeReceiveTimer() {
    paused_ = false;
    onActivity();
}

void ReplyWatch::onTimeout() {
    timedOut_ = true;
    if (reply_) {
        reply_->abort();
    }
}

bool ReplyWatch::hasHead() const {
    return reply_ && reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

HttpClientError ReplyWatch::failure(const QString& reason) const {
    const QUrl url = reply_ ? reply_->request().url() : QUrl();
    return HttpClientError(QStringLiteral("GET %1 failed: %2").arg(urlForMessages(url), reason));
}

void ReplyWatch::throwIfFailed() const {
    if (timedOut_) {
        throw failure(QStringLiteral("nothing was received for %1 ms (receive timeout)")
                          .arg(receiveTimer_.interval()));
    }
    if (!reply_) {
        throw failure(QStringLiteral("the reply was destroyed"));
    }
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    const bool redirect = code >= 300 && code < 400;
    // A failed redirect (too many, or to plain HTTP) is best told by Qt's own reason.
    if (status.isValid() && !redirect && (code < 200 || code > 299)) {
        throw failure(
            QStringLiteral("the server answered status %1 %2")
                .arg(code)
                .arg(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                .trimmed());
    }
    if (reply_->error() != QNetworkReply::NoError) {
        throw failure(reply_->errorString());
    }
    if (status.isValid() && (code < 200 || code > 299)) {
        throw failure(QStringLiteral("the server answered status %1").arg(code));
    }
}

bool ReplyWatch::Awaiter::await_ready() const {
    return reply_->isFinished() || (wakeOnData_ && reply_->bytesAvailable() > 0);
}

void ReplyWatch::Awaiter::await_suspend(std::coroutine_handle<> waiting) {
    context_ = std::make_unique<QObject>();
    // Queued, so that the coroutine never runs inside the reply's own signal emission.
    auto wake = [this, waiting] {
        if (!woken_) {
            woken_ = true;
            waiting.resume();
        }
    };
    QObject::connect(reply_, &QNetworkReply::finished, context_.get(), wake, Qt::QueuedConnection);
    if (wakeOnData_) {
        QObject::connect(reply_, &QNetworkReply::readyRead, context_.get(), wake,
                         Qt::QueuedConnection);
    }
}

}  // namespace qm
