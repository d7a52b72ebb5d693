// What the release server sends for one request: status, headers, body, and the fault to play.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace qm::tools {

struct ResponsePlan {
    enum class Fault {
        None,
        Stall,  // keep the connection open and send nothing more
        Drop,   // reset the connection
        Close,  // close the connection cleanly
    };

    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;  // besides Content-Length and Connection

    // The body: fixed bytes, a file, or generated pattern bytes (generatedSize >= 0).
    QByteArray bytes;
    QString filePath;
    qint64 generatedSize = -1;

    // The part of the body that is sent: [rangeStart, rangeEnd), rangeEnd -1 for the end.
    qint64 rangeStart = 0;
    qint64 rangeEnd = -1;

    bool sendHead = true;           // false: never answer at all
    bool sendContentLength = true;  // false: the body ends when the connection closes
    qint64 announcedLength = -1;    // Content-Length to claim; -1: the true length
    qint64 faultAfter = -1;         // body bytes sent before the fault plays
    Fault fault = Fault::None;      //
    qint64 pauseAfter = -1;         // body bytes sent before one pause
    int pauseMs = 0;                //
    qint64 tricklePiece = 0;        // > 0: send the body in pieces of this size,
    int trickleMs = 0;              //      one every trickleMs

    static ResponsePlan text(int status, const QByteArray& body,
                             const QByteArray& contentType = "text/plain; charset=utf-8");
    static ResponsePlan generated(qint64 size);
};

// The size of the whole body (fixed bytes, file or generated), whatever part of it is sent.
qint64 representationSize(const ResponsePlan& plan);

// Applies one of the named faults to a plan whose body is already set; false for an unknown name.
// Names: normal, stall-head, stall-body, slow, pause, drop, lie-length, no-length, gzip, empty,
// status-404, status-500, flaky-network (the release server cuts its image twice, once each).
bool applyScenario(ResponsePlan& plan, const QString& scenario);

}  // namespace qm::tools
