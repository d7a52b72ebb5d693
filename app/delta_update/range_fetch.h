// Fetching byte ranges of the published image, one single-range request at a time.
//
// Contract
// - Each request asks for "Range: bytes=FIRST-LAST" in identity encoding. Once an answer carried
//   a validator (its strong ETag, else its Last-Modified), every later request sends it as
//   If-Range, so that an image replaced on the host answers with all of itself instead of
//   mixing two images' bytes.
// - An answer is used only when it is a 206 whose Content-Range is exactly FIRST-LAST of the
//   image's complete size, in one part. A 200 (the host ignores ranges, or the image changed), a
//   multi-part answer, or any other Content-Range throws RangeRefused, which is never resumed.
// - A body that breaks is resumed from its first missing byte, with the rules of the image
//   download (ResumeOptions: the number of resumes in a row, the growing waits, a count that
//   resets once a resume brought new bytes).
// - Every byte goes to the sink in order, exactly once, before the next is read; the sink may
//   throw to stop the fetch. Other failures are HttpClientErrors. Memory is bounded by the read
//   buffer whatever the size of the range.
#pragma once

#include <QByteArray>
#include <QUrl>
#include <QtGlobal>
#include <functional>

#include <qcoro/qcorotask.h>

#include "base/errors.h"
#include "download/download_resume.h"
#include "http/http_client.h"

namespace qm::delta {

// An answer to a range request that cannot be used as one.
class RangeRefused : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

using RangeSink = std::function<void(const char* data, qint64 size)>;

class RangeFetcher {
public:
    RangeFetcher(QUrl image, qint64 imageSize, RequestOptions options = {},
                 ResumeOptions resume = {});

    // Fetches bytes first to last (inclusive) into sink.
    QCoro::Task<> fetch(qint64 first, qint64 last, RangeSink sink);

    // Called with true when a broken body waits to be resumed, false once it is under way again.
    void setResumingCallback(std::function<void(bool)> onResuming) {
        _onResuming = std::move(onResuming);
    }

private:
    QCoro::Task<OpenedReply> request(qint64 first, qint64 last);
    void checkAnswer(const QNetworkReply& reply, qint64 first, qint64 last);

    QUrl _image;
    qint64 _imageSize;
    RequestOptions _options;
    ResumeOptions _resume;
    QByteArray _validator;
    std::function<void(bool)> _onResuming;
};

}  // namespace qm::delta
