// When and how a broken image download is resumed with a range request.
//
// Contract
// - A transfer can be resumed only when its first response declared the image's complete length
//   and carried a validator: its strong ETag, else its Last-Modified (a weak ETag does not count).
// - A resume asks for "Range: bytes=N-" with "If-Range: <validator>" (and identity encoding),
//   N being the bytes already in the file.
// - Its answer: a 206 whose Content-Range starts at N and has the same complete length (and whose
//   Content-Length, ETag if any, agree) continues the file; a 200 of the same length starts it
//   again from zero; anything else ends the attempt (ResumeRefused).
// - One attempt resumes at most ResumeOptions::maxResumes times in a row, waiting firstDelay,
//   then twice as long each time (1 s, 2 s, 4 s). A response that carried the file at least
//   minProgress bytes beyond the furthest it had reached resets the count, so a connection that
//   keeps breaking but keeps delivering still completes, while a server that restarts from zero
//   or trickles a byte per answer runs out of resumes.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <optional>

#include "base/errors.h"
#include "http/content_range.h"
#include "http/http_client.h"
#include "http/response_head.h"
#include "settings.h"

namespace qm {

struct ResumeOptions {
    int maxResumes = settings::downloadResumes;
    std::chrono::milliseconds firstDelay{1000};
    qint64 minProgress = 64 * 1024;
};

// An answer to a resume that ends the attempt; the text says what was wrong with it.
class ResumeRefused : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

// A strong entity tag is a quoted string without the weak prefix "W/"; only such a tag is a
// validator for a range.
bool isStrongETag(const QByteArray& tag);

// The complete length a response announces for the image: its Content-Length, -1 when there is
// none or the body is compressed.
qint64 imageLengthOf(const ResponseHead& head);

class ResumeValidator {
public:
    // Empty when the response cannot be resumed: no complete length or no usable validator.
    static std::optional<ResumeValidator> of(const ResponseHead& firstResponse);

    // The headers of a resume that asks for everything from offset on.
    RequestHeaders headersFor(qint64 offset) const;

    enum class Verdict { Continue, Restart };
    // Judges the answer to headersFor(offset); throws ResumeRefused when it ends the attempt.
    // requestedUrl names the image in the error text.
    Verdict judge(const ResponseHead& answer, qint64 offset, const QString& requestedUrl) const;

private:
    qint64 _complete = -1;
    QByteArray _ifRange;
    QByteArray _strongETag;  // empty when the Last-Modified is the validator
};

class ResumeBudget {
public:
    explicit ResumeBudget(ResumeOptions options) : _options(options) {}

    // Called when a response broke with fileLength bytes in the file: true when one more resume
    // is allowed, which is then counted.
    bool take(qint64 fileLength);
    // The wait before the resume just taken.
    std::chrono::milliseconds delay() const;
    int used() const { return _used; }

private:
    ResumeOptions _options;
    int _used = 0;
    qint64 _furthest = 0;
};

}  // namespace qm
