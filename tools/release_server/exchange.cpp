/*
 * Answers one HTTP request on one socket by playing a ResponsePlan without blocking the event
 * loop. onReadyRead() gathers the head, asks the router for the plan and calls start(), at once or
 * after the latency; start() writes the head and pump() sends the body. pump() is entered again
 * from bytesWritten and from timers, and _sent, _waiting, _paused and _done tell it where it
 * stands. The object deletes itself when the socket disconnects or fails.
 */
#include "exchange.h"

#include <QTimer>

#include "pattern_bytes.h"

namespace qm::tools {
namespace {

// Enough to keep loopback busy without holding a large body in memory.
constexpr qint64 kChunk = 256 * 1024;
// Tested before each chunk, so the socket's buffer can pass this mark by up to one chunk, to about
// 1.25 MiB.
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

Exchange::Exchange(QTcpSocket* socket, Router router, std::shared_ptr<LineRate> line, Ended ended,
                   std::chrono::milliseconds latency)
    : _socket(socket),
      _router(std::move(router)),
      _line(std::move(line)),
      _ended(std::move(ended)),
      _latency(latency) {
    _socket->setParent(this);
    connect(_socket, &QTcpSocket::readyRead, this, &Exchange::onReadyRead);
    connect(_socket, &QTcpSocket::bytesWritten, this, &Exchange::pump);
    // Deletion is deferred because the signal comes from the socket, a child that would otherwise
    // be destroyed while still emitting. Scheduling it twice, after an error and a disconnect,
    // does no harm.
    connect(_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(_socket, &QTcpSocket::errorOccurred, this, &QObject::deleteLater);
}

// Reports only when a whole head was read. The count is what was handed to the socket, which may
// be more than the client received.
Exchange::~Exchange() {
    if (_answered && _ended) {
        _ended(_target, _headBytes + _sent);
    }
}

void Exchange::onReadyRead() {
    if (_answered) {
        _socket->readAll();  // a second request on the connection is not served
        return;
    }
    _head += _socket->readAll();
    // Searches everything gathered so far, as the blank line may arrive split over two reads.
    const qsizetype end = _head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_head.size() > kMaxHead) {
            _socket->abort();
        }
        return;
    }
    _answered = true;
    const HttpRequest request = parseRequestHead(_head.left(end));
    _target = request.target;
    // The request is routed (counted, its cuts planned) as it arrives; only the answer waits.
    ResponsePlan plan = _router(request);
    if (_latency.count() <= 0) {
        start(plan);
        return;
    }
    _waiting = true;  // nothing is pumped before the head
    // Tied to this object, so the timer's call is dropped if the connection ends first.
    QTimer::singleShot(_latency, Qt::PreciseTimer, this, [this, plan = std::move(plan)] {
        _waiting = false;
        start(plan);
    });
}

// rangeEnd is exclusive, and a negative one means up to the end: from 100 to 300 gives 200 bytes.
qint64 Exchange::bodySize() const {
    const qint64 end = _plan.rangeEnd >= 0 ? _plan.rangeEnd : representationSize(_plan);
    return end - _plan.rangeStart;
}

void Exchange::start(const ResponsePlan& plan) {
    _plan = plan;
    if (!_plan.sendHead) {
        return;  // the client waits for a head that never comes
    }
    if (!_plan.filePath.isEmpty()) {
        _file.setFileName(_plan.filePath);
        // Checked before the head is written, while the status can still change to 500.
        if (!_file.open(QIODevice::ReadOnly) || !_file.seek(_plan.rangeStart)) {
            _plan = ResponsePlan::text(500, "cannot read the image\n");
        }
    }
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(_plan.status) + ' ' + reasonPhrase(_plan.status) + "\r\n";
    for (const auto& [name, value] : _plan.headers) {
        head += name + ": " + value + "\r\n";
    }
    if (_plan.sendContentLength) {
        // A planned length is announced even where it differs from the bytes the body will have.
        const qint64 length = _plan.announcedLength >= 0 ? _plan.announcedLength : bodySize();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    _headBytes = head.size();
    _socket->write(head);
    pump();
}

// Where the body must stop for now: the end, the fault, or the pause.
qint64 Exchange::nextStop() const {
    // With a body of 1000, pauseAfter 400 and faultAfter 700, this gives 400 first and 700 once
    // the pause has been taken.
    qint64 stop = bodySize();
    if (_plan.faultAfter >= 0) {
        stop = qMin(stop, _plan.faultAfter);
    }
    if (_plan.pauseAfter >= 0 && !_paused) {
        stop = qMin(stop, _plan.pauseAfter);
    }
    return stop;
}

void Exchange::pump() {
    // bytesWritten keeps firing while the buffer drains, so without _waiting it would cut a pause
    // short, and without _done it would finish or fault twice.
    if (!_answered || !_plan.sendHead || _waiting || _done) {
        return;
    }
    const qint64 stop = nextStop();
    while (_sent < stop && _socket->bytesToWrite() < kHighWater) {
        qint64 size = qMin(kChunk, stop - _sent);
        if (_plan.tricklePiece > 0) {
            size = qMin(size, _plan.tricklePiece);
        }
        if (_line) {
            // The line may grant less than asked; 0 means nothing for now, and a timer tries
            // again.
            size = _line->take(size);
            if (size == 0) {
                _waiting = true;
                QTimer::singleShot(_line->untilMore(), this, [this] {
                    _waiting = false;
                    pump();
                });
                return;
            }
        }
        if (_plan.generatedSize >= 0) {
            // The offset is absolute within the whole body, so a ranged answer carries the same
            // bytes as that part of a full one.
            _socket->write(patternAt(_plan.rangeStart + _sent), size);
        } else if (!_plan.filePath.isEmpty()) {
            _socket->write(_file.read(size));
        } else {
            _socket->write(_plan.bytes.constData() + _plan.rangeStart + _sent, size);
        }
        _sent += size;
        // Waits only between pieces; the last one before the stop goes straight on to the pause,
        // fault or end.
        if (_plan.tricklePiece > 0 && _sent < stop) {
            _waiting = true;
            QTimer::singleShot(_plan.trickleMs, this, [this] {
                _waiting = false;
                pump();
            });
            return;
        }
    }
    if (_sent < stop) {
        return;  // bytesWritten brings us back
    }
    // A pause at 0 falls between head and body; one at or past the body's end is ignored, as is
    // such a fault below.
    if (_plan.pauseAfter >= 0 && !_paused && _sent == _plan.pauseAfter && _sent < bodySize()) {
        _paused = true;
        _waiting = true;
        QTimer::singleShot(_plan.pauseMs, this, [this] {
            _waiting = false;
            pump();
        });
        return;
    }
    if (_plan.faultAfter >= 0 && _sent == _plan.faultAfter && _sent < bodySize()) {
        _done = true;
        // Drop pushes out what the system will take and discards the rest; Close sends all that is
        // buffered, then ends the connection in order.
        if (_plan.fault == ResponsePlan::Fault::Drop) {
            _socket->flush();
            _socket->abort();
        } else if (_plan.fault == ResponsePlan::Fault::Close) {
            _socket->disconnectFromHost();
        }
        return;  // Stall: keep the connection open and silent
    }
    finish();
}

void Exchange::finish() {
    _done = true;
    _socket->disconnectFromHost();  // sends what is buffered, then closes
}

}  // namespace qm::tools
