// The installer's own error kinds. The flow classifies failures only by their text, so the
// network marker is one fixed text that no other error of the system contains.
#pragma once

#include <QString>
#include <stdexcept>

namespace qm {

// Every HttpClientError text starts with this marker, and a failed connectivity check raises it
// as its message: the error dialog treats any error whose text holds it as a network failure.
inline constexpr const char* networkErrorMarker = "HttpClientError: network request failed";

// Base of the installer's errors: a text that says what failed and why.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// A failure of the HTTP client. Its text always starts with networkErrorMarker.
class HttpClientError : public Error {
public:
    // detail follows the marker on its own line; an empty detail leaves the marker alone.
    explicit HttpClientError(const QString& detail)
        : Error(detail.isEmpty() ? QString::fromUtf8(networkErrorMarker)
                                 : QString::fromUtf8(networkErrorMarker) + u'\n' + detail) {}
};

// An HttpClientError for an answer whose status is outside 200-299: the download tells such an
// answer to a range request apart from a connection that failed.
class HttpStatusError : public HttpClientError {
public:
    HttpStatusError(int status, const QString& detail) : HttpClientError(detail), _status(status) {}
    int status() const { return _status; }

private:
    int _status;
};

// A failure found by the installer's own checks.
class InstallerError : public Error {
public:
    using Error::Error;
};

// A failure of the file system (creating a folder or file, writing): the text names the path and
// the operating system's reason. It carries no marker, so the user sees the generic error.
class FileSystemError : public Error {
public:
    using Error::Error;
};

}  // namespace qm
