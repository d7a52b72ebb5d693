/*
 * Decides whether a broken transfer may resume, what to ask for and whether the answer fits.
 * ResumeValidator::of() keeps the length and validator of the first response, headersFor() builds
 * the request from them, and judge() compares the answer with them. ResumeBudget separately counts
 * the resumes; take() must come before delay(), which reads the count it leaves.
 */
#include "download/download_resume.h"

#include <algorithm>

namespace qm {
namespace {

bool isCompressed(const ResponseHead& reply) {
    for (const QByteArray& coding : reply.header("Content-Encoding").split(',')) {
        // The header may list several codings in any case, such as "identity, GZIP", so each is
        // trimmed and lowered first.
        const QByteArray name = coding.trimmed().toLower();
        if (name == "gzip" || name == "x-gzip" || name == "deflate" || name == "compress" ||
            name == "x-compress") {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isStrongETag(const QByteArray& tag) {
    // W/"abc" fails because it starts with W; the size test keeps a single quote mark from
    // counting as both ends.
    return tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"');
}

qint64 imageLengthOf(const ResponseHead& reply) {
    return isCompressed(reply) ? -1 : reply.contentLength();
}

std::optional<ResumeValidator> ResumeValidator::of(const ResponseHead& firstResponse) {
    ResumeValidator validator;
    validator._complete = imageLengthOf(firstResponse);
    const QByteArray etag = firstResponse.header("ETag").trimmed();
    const QByteArray lastModified = firstResponse.header("Last-Modified").trimmed();
    if (isStrongETag(etag)) {
        validator._ifRange = etag;
        validator._strongETag = etag;
    } else {
        validator._ifRange = lastModified;
    }
    // A length of 0 is refused along with -1, so _complete is positive in every validator handed
    // out.
    if (validator._complete <= 0 || validator._ifRange.isEmpty()) {
        return std::nullopt;
    }
    return validator;
}

RequestHeaders ResumeValidator::headersFor(qint64 offset) const {
    return {{QByteArray("Accept-Encoding"), QByteArray("identity")},
            {QByteArray("Range"), "bytes=" + QByteArray::number(offset) + '-'},
            {QByteArray("If-Range"), _ifRange}};
}

ResumeValidator::Verdict ResumeValidator::judge(const ResponseHead& answer, qint64 offset,
                                                const QString& requestedUrl) const {
    const auto refuse = [&](const QString& reason) {
        return ResumeRefused(QStringLiteral("GET %1 failed: the answer to resuming at byte %2 %3")
                                 .arg(requestedUrl)
                                 .arg(offset)
                                 .arg(reason));
    };
    const int status = answer.status;
    if (status == 200) {
        // A 200 without a length, or with a compressed body, gives -1 and is refused here too.
        if (imageLengthOf(answer) != _complete) {
            throw refuse(QStringLiteral("starts the image again with another length (%1, not %2)")
                             .arg(imageLengthOf(answer))
                             .arg(_complete));
        }
        return Verdict::Restart;
    }
    if (status != 206) {
        throw refuse(QStringLiteral("has status %1").arg(status));
    }
    const QByteArray rangeText = answer.header("Content-Range");
    const std::optional<ContentRange> range = parseContentRange(rangeText);
    if (!range) {
        throw refuse(QStringLiteral("has no usable Content-Range (\"%1\")")
                         .arg(QString::fromLatin1(rangeText.left(80))));
    }
    if (range->first != offset) {
        throw refuse(QStringLiteral("starts at byte %1").arg(range->first));
    }
    if (range->complete != _complete) {
        throw refuse(QStringLiteral("says the image is %1 bytes long, not %2")
                         .arg(range->complete)
                         .arg(_complete));
    }
    if (answer.contentLength() != range->length() || isCompressed(answer)) {
        throw refuse(QStringLiteral("has a body that does not match its Content-Range"));
    }
    const QByteArray etag = answer.header("ETag").trimmed();
    // An answer without an ETag passes, as does any tag when Last-Modified is the validator.
    if (!_strongETag.isEmpty() && !etag.isEmpty() && etag != _strongETag) {
        throw refuse(QStringLiteral("is part of another version of the image"));
    }
    return Verdict::Continue;
}

bool ResumeBudget::take(qint64 fileLength) {
    // With the default 65536, a first break at 70000 bytes resets the count and moves the mark to
    // 70000; the next reset then needs 135536. The reset comes before the limit test, so enough
    // progress earns a resume even when all were used.
    if (fileLength >= _furthest + _options.minProgress) {
        _used = 0;
    }
    // A restart from zero must not lower the mark, or bytes fetched a second time would count as
    // progress.
    _furthest = std::max(_furthest, fileLength);
    if (_used >= _options.maxResumes) {
        return false;
    }
    ++_used;
    return true;
}

std::chrono::milliseconds ResumeBudget::delay() const {
    // The first resume has _used 1 and no doubling, so 1000 ms become 1000, 2000, then 4000. The
    // clamp covers a call before take() and keeps the shift within an int.
    const int doublings = std::clamp(_used - 1, 0, 16);
    return _options.firstDelay * (1 << doublings);
}

}  // namespace qm
