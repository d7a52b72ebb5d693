// Reads HTTP/1.1 requests from the bytes of one connection, as they arrive. Only what a Sentry
// client sends is understood: a request line, headers and a body sized by Content-Length.
#pragma once

#include <QByteArray>
#include <QMap>
#include <optional>
#include <stdexcept>

namespace qm {

struct HttpRequest {
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& lowerCaseName) const {
        return headers.value(lowerCaseName);
    }
};

// A request that cannot be read; status is the HTTP answer that says so.
class HttpRequestError : public std::runtime_error {
public:
    HttpRequestError(int status, const std::string& text)
        : std::runtime_error(text), _status(status) {}
    int status() const { return _status; }

private:
    int _status;
};

class HttpRequestReader {
public:
    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = 64 * 1024 * 1024;

    void append(const QByteArray& bytes) { _buffer += bytes; }

    // The next complete request, or nothing while more bytes are needed. Throws
    // HttpRequestError on a request that can never be read.
    std::optional<HttpRequest> next();

private:
    QByteArray _buffer;
};

}  // namespace qm
