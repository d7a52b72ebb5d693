/*
 * Cuts complete requests off the front of a buffer that append() fills. next() parses the head
 * anew on each call until the whole body has arrived, and only then removes the request. After an
 * exception the buffer is unchanged, so the caller has to give up the connection.
 */
#include "http_request_reader.h"

#include <QList>

namespace qm {

std::optional<HttpRequest> HttpRequestReader::next() {
    const qsizetype headEnd = _buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (_buffer.size() > maxHeadBytes) {
            throw HttpRequestError(431, "request head larger than 64 KiB");
        }
        return std::nullopt;
    }
    const QList<QByteArray> lines = _buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        throw HttpRequestError(400, "malformed request line");
    }
    HttpRequest request;
    request.method = requestLine.at(0);
    request.target = requestLine.at(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon or with an empty name; later colons stay in the value.
        if (colon <= 0) {
            throw HttpRequestError(400, "malformed header line");
        }
        request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    if (request.headers.contains("transfer-encoding")) {
        throw HttpRequestError(411, "only bodies sized by Content-Length are understood");
    }
    bool ok = true;
    const QByteArray lengthText = request.header("content-length");
    const qint64 length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
    if (!ok || length < 0) {
        throw HttpRequestError(400, "malformed Content-Length");
    }
    // Tested before waiting for the body, so the head alone is enough to refuse it.
    if (length > maxBodyBytes) {
        throw HttpRequestError(413, "body larger than 64 MiB");
    }
    const qsizetype bodyStart = headEnd + 4;
    if (_buffer.size() - bodyStart < length) {
        return std::nullopt;
    }
    request.body = _buffer.mid(bodyStart, length);
    // With headEnd 100 and length 20, 124 bytes go; what follows starts the next request.
    _buffer.remove(0, bodyStart + length);
    return request;
}

}  // namespace qm
