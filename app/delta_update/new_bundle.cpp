/*
 * Builds the description of the new bundle from the index and the signature. fetchIndex holds the
 * index to its signed reference, fetchSignature holds the signature to its indexed range, and
 * openNewBundle compares the two file lists in both directions. Each result is passed on by value,
 * and the code after a fallBack call counts on that call not returning.
 */
#include "delta_update/new_bundle.h"

#include <QUrl>
#include <optional>

#include "base/sha256.h"
#include "codesign/signature_error.h"
#include "codesign/signed_files.h"
#include "codesign/signed_listing.h"
#include "delta_update/update_fallback.h"
#include "transfer/whole_body.h"

namespace qm::delta {

namespace {

// A signature file beyond this is refused by every verification anyway.
constexpr qint64 kMaxSignatureSize = codesign::maxSignatureFileSize;

}  // namespace

// The parameters are taken by value so that the coroutine keeps its own copies while it waits for
// the download.
QCoro::Task<QByteArray> fetchIndex(SignedIndexRef ref, RequestOptions options,
                                   SlowMirrorGuard guard) {
    if (ref.size > maxIndexSize) {
        fallBack(
            QStringLiteral("the index is %1 bytes, more than %2").arg(ref.size).arg(maxIndexSize));
    }
    const QUrl url(ref.url);
    if (url.scheme() != u"https" && url.scheme() != u"http") {
        fallBack(QStringLiteral("the index's URL is not an http or https URL"));
    }
    // Never more than its signed size is held; a mirror that trickles it is given up on as a
    // range would be.
    const WholeBody answer = co_await fetchWholeBody(url, options, ref.size, guard);
    const QByteArray& body = answer.body;
    const Sha256::Digest digest = sha256Of(std::string_view(body.constData(), body.size()));
    // ref.sha256 holds raw digest bytes, while the indexed digests in this file are compared as
    // hex text. fromRawData only wraps digest, which outlives the comparison.
    if (body.size() != ref.size ||
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest.data()),
                                static_cast<qsizetype>(digest.size())) != ref.sha256) {
        fallBack(QStringLiteral("the index does not match its signed size and digest"));
    }
    co_return body;
}

QCoro::Task<QByteArray> fetchSignature(RangeFetcher& fetcher, IndexedRange range) {
    if (range.size > kMaxSignatureSize) {
        fallBack(QStringLiteral("the indexed signature is %1 bytes").arg(range.size));
    }
    QByteArray bytes;
    bytes.reserve(range.size);
    // The sink may be called many times, across resumed requests too; since a resume starts at the
    // first missing byte, plain appending keeps the bytes in order.
    const RangeSink collect = [&bytes](const char* data, qint64 size) { bytes.append(data, size); };
    // The end is inclusive: offset 4096 and size 100 ask for 4096-4195.
    co_await fetcher.fetch(range.offset, range.offset + range.size - 1, collect);
    if (sha256Hex(std::string_view(bytes.constData(), bytes.size())) != range.sha256) {
        fallBack(QStringLiteral("the fetched signature does not hash to its indexed digest"));
    }
    co_return bytes;
}

NewBundle openNewBundle(const QByteArray& signature, const ImageIndex& index,
                        const codesign::PublicKey& key) {
    NewBundle bundle;
    try {
        bundle.entries = codesign::openSignedListing(signature, key);
    } catch (const codesign::SignatureError& error) {
        fallBack(QStringLiteral("the new bundle's signature is refused: %1").arg(error.text()));
    }
    // The map points into index.files, so it is good only while the caller's index stays
    // unchanged.
    std::map<std::string, const IndexedFile*> indexed;
    for (const IndexedFile& file : index.files) {
        indexed.emplace(file.path, &file);
    }
    size_t files = 0;
    for (const codesign::ManifestEntry& entry : bundle.entries) {
        if (entry.kind != codesign::EntryKind::File) {
            continue;
        }
        ++files;
        const auto found = indexed.find(entry.path);
        if (found == indexed.end() || found->second->data.sha256 != entry.sha256 ||
            static_cast<std::uint64_t>(found->second->data.size) != entry.size ||
            found->second->mode != entry.mode) {
            fallBack(QStringLiteral("the index does not list %1 as the signature does")
                         .arg(QString::fromStdString(entry.path).left(200)));
        }
        bundle.fileData.emplace(entry.path, found->second->data);
    }
    // Every signed file was found above, so with distinct signed paths a differing count means
    // extra index entries: 3 signed files against 4 indexed ones end here. A path indexed twice is
    // counted twice and is refused the same way.
    if (files != index.files.size()) {
        fallBack(QStringLiteral("the index lists files the signature does not"));
    }
    return bundle;
}

}  // namespace qm::delta
