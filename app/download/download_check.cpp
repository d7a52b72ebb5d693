/*
 * Holds a running download to a signed size, a digest and a minimum rate, and throws
 * HttpClientError on a miss. Bytes are counted on two separate paths: countReceived() feeds the
 * rate window, while add() feeds the byte count and the hash. The paths share only the atomic
 * _complete flag, which add() sets and checkRate() reads, so they can run on different threads.
 * finish() covers what add() cannot see: a body that ended early and an empty image.
 */
#include "download/download_check.h"

#include <numeric>

#include "base/errors.h"

namespace qm {

namespace {

QByteArray bytesOf(const Sha256::Digest& digest) {
    return QByteArray(reinterpret_cast<const char*>(digest.data()),
                      static_cast<qsizetype>(digest.size()));
}

}  // namespace

DownloadCheck::DownloadCheck(std::optional<ExpectedContent> expected,
                             std::optional<MinimumRate> rate)
    : _expected(std::move(expected)) {
    // _hash exists exactly when _expected does, so add() and finish() test only _expected before
    // they use it.
    if (_expected) {
        try {
            _hash = std::make_unique<Sha256>();
        } catch (const std::runtime_error&) {
            throw HttpClientError(QStringLiteral("cannot compute the image's SHA-256 digest"));
        }
    }
    // The clock runs from construction, not from the first byte. It is started only with a rate,
    // so elapsed() may be called only where _rateWindow is set.
    if (rate) {
        _rateWindow.emplace(*rate);
        _clock.start();
    }
}

DownloadCheck::~DownloadCheck() = default;

qint64 DownloadCheck::expectLength(qint64 declared) const {
    if (!_expected) {
        return declared;
    }
    if (declared >= 0 && declared != _expected->size) {
        throw HttpClientError(
            QStringLiteral("the server announces %1 bytes, but the signed image size is %2 bytes")
                .arg(declared)
                .arg(_expected->size));
    }
    return _expected->size;
}

void DownloadCheck::countReceived(qint64 size) {
    if (_rateWindow) {
        _rateWindow->count(size, elapsed());
    }
}

void DownloadCheck::add(const char* data, qint64 size) {
    if (!_expected) {
        return;
    }
    // _received never exceeds the signed size, so this subtraction cannot overflow as a sum could.
    // With 90 of 100 bytes received, a slice of 10 passes and one of 11 throws before it is
    // hashed.
    if (size > _expected->size - _received) {
        throw HttpClientError(
            QStringLiteral("the server sends more than the signed image size of %1 bytes")
                .arg(_expected->size));
    }
    _hash->add(data, static_cast<std::size_t>(size));
    _received += size;
    if (_received < _expected->size) {
        return;
    }
    // Complete: what follows (the installation, inside the progress callback) is no transfer time.
    _complete.store(true);
    if (bytesOf(_hash->finish()) != _expected->sha256) {
        throw HttpClientError(
            QStringLiteral("the image's SHA-256 digest is not the signed one (%1)")
                .arg(QString::fromLatin1(_expected->sha256.toHex())));
    }
}

void DownloadCheck::restart() {
    _received = 0;
    // Puts the rate rule back in force when the image had already been complete.
    _complete.store(false);
    if (_hash) {
        _hash->restart();
    }
}

void DownloadCheck::finish() {
    if (_expected && _received != _expected->size) {
        throw HttpClientError(
            QStringLiteral("the body ended after %1 of the signed image size of %2 bytes")
                .arg(_received)
                .arg(_expected->size));
    }
    // An empty image never reached add()'s comparison.
    if (_expected && _expected->size == 0 && bytesOf(_hash->finish()) != _expected->sha256) {
        throw HttpClientError(QStringLiteral("the image's SHA-256 digest is not the signed one"));
    }
}

std::chrono::milliseconds DownloadCheck::rateCheckInterval() const {
    return _rateWindow ? _rateWindow->bucketLength() : std::chrono::milliseconds(0);
}

std::chrono::milliseconds DownloadCheck::elapsed() const {
    return std::chrono::milliseconds(_clock.elapsed());
}

void DownloadCheck::checkRate() {
    if (!_rateWindow || _complete.load()) {
        return;
    }
    // An empty text means the rate is sufficient; otherwise the text becomes the error's message.
    if (const QString tooSlow = _rateWindow->tooSlowAt(elapsed()); !tooSlow.isEmpty()) {
        throw HttpClientError(tooSlow);
    }
}

}  // namespace qm
