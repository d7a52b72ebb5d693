#include "exchange.h"

#include <QTimer>

#include "pattern_bytes.h"

namespace qm::tools {
namespace {

// Enough to keep loopback busy without holding a large body in memory.
constexpr qint64 kChunk = 256 * 1024;
constexpr qint64 kHighWater = 1024 * 1024;
constexpr qsizetype kMaxHead = 64 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

Exchange::Exchange(QTcpSocket* socket, Router router, std::shared_ptr<LineRate> line, Ended ended)
    : socket_(socket),
      router_(std::move(router)),
      line_(std::move(line)),
      ended_(std::move(ended)) {
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, &Exchange::onReadyRead);
    connect(socket_, &QTcpSocket::bytesWritten, this, &Exchange::pump);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(socket_, &QTcpSocket::errorOccurred, this, &QObject::deleteLater);
}

Exchange::~Exchange() {
    if (answered_ && ended_) {
        ended_(target_, headBytes_ + sent_);
    }
}

void Exchange::onReadyRead() {
    if (answered_) {
        socket_->readAll();  // a second request on the connection is not served
        return;
    }
    head_ += socket_->readAll();
    const qsizetype end = head_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head_.size() > kMaxHead) {
            socket_->abort();
        }
        return;
    }
    answered_ = true;
    const HttpRequest request = parseRequestHead(head_.left(end));
    target_ = request.target;
    start(router_(request));
}

qint64 Exchange::bodySize() const {
    const qint64 end = plan_.rangeEnd >= 0 ? plan_.rangeEnd : representationSize(plan_);
    return end - plan_.rangeStart;
}

void Exchange::start(const ResponsePlan& plan) {
    plan_ = plan;
    if (!plan_.sendHead) {
        return;  // the client waits for a head that never comes
    }
    if (!plan_.filePath.isEmpty()) {
        file_.setFileName(plan_.filePath);
        if (!file_.open(QIODevice::ReadOnly) || !file_.seek(plan_.rangeStart)) {
            plan_ = ResponsePlan::text(500, "cannot read the image\n");
        }
    }
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(plan_.status) + ' ' + reasonPhrase(plan_.status) + "\r\n";
    for (const auto& [name, value] : plan_.headers) {
        head += name + ": " + value + "\r\n";
    }
    if (plan_.sendContentLength) {
        const qint64 length = plan_.announcedLength >= 0 ? plan_.announcedLength : bodySize();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    headBytes_ = head.size();
    socket_->write(head);
    pump();
}

// Where the body must stop for now: the end, the fault, or the pause.
qint64 Exchange::nextStop() const {
    qint64 stop = bodySize();
    if (plan_.faultAfter >= 0) {
        stop = qMin(stop, plan_.faultAfter);
    }
    if (plan_.pauseAfter >= 0 && !paused_) {
        stop = qMin(stop, plan_.pauseAfter);
    }
    return stop;
}

void Exchange::pump() {
    if (!answered_ || !plan_.sendHead || waiting_ || done_) {
        return;
    }
    const qint64 stop = nextStop();
    while (sent_ < stop && socket_->bytesToWrite() < kHighWater) {
        qint64 size = qMin(kChunk, stop - sent_);
        if (plan_.tricklePiece > 0) {
            size = qMin(size, plan_.tricklePiece);
        }
        if (line_) {
            size = line_->take(size);
            if (size == 0) {
                waiting_ = true;
                QTimer::singleShot(line_->untilMore(), this, [this] {
                    waiting_ = false;
                    pump();
                });
                return;
            }
        }
        if (plan_.generatedSize >= 0) {
            socket_->write(patternAt(plan_.rangeStart + sent_), size);
        } else if (!plan_.filePath.isEmpty()) {
            socket_->write(file_.read(size));
        } else {
            socket_->write(plan_.bytes.constData() + plan_.rangeStart + sent_, size);
        }
        sent_ += size;
        if (plan_.tricklePiece > 0 && sent_ < stop) {
            waiting_ = true;
            QTimer::singleShot(plan_.trickleMs, this, [this] {
                waiting_ = false;
                pump();
            });
            return;
        }
    }
    if (sent_ < stop) {
        return;  // bytesWritten brings us back
    }
    if (plan_.pauseAfter >= 0 && !paused_ && sent_ == plan_.pauseAfter && sent_ < bodySize()) {
        paused_ = true;
        waiting_ = true;
        QTimer::singleShot(plan_.pauseMs, this, [this] {
            waiting_ = false;
            pump();
        });
        return;
    }
    if (plan_.faultAfter >= 0 && sent_ == plan_.faultAfter && sent_ < bodySize()) {
        done_ = true;
        if (plan_.fault == ResponsePlan::Fault::Drop) {
            socket_->flush();
            socket_->abort();
        } else if (plan_.fault == ResponsePlan::Fault::Close) {
            socket_->disconnectFromHost();
        }
        return;  // Stall: keep the connection open and silent
    }
    finish();
}

void Exchange::finish() {
    done_ = true;
    socket_->disconnectFromHost();  // sends what is buffered, then closes
}

}  // namespace qm::tools
