// The new bundle as the release describes it: the image's index, fetched and held to its signed
// size and digest; the bundle's signature, fetched by range and held to its indexed digest; and
// the signature's files, each with its indexed bytes. Any mismatch is a fallback.
#pragma once

#include <QByteArray>
#include <map>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "codesign/manifest_entry.h"
#include "codesign/public_key.h"
#include "delta_update/range_fetch.h"
#include "http/http_client.h"
#include "release_format/image_index.h"
#include "release_format/signed_release.h"

namespace qm::delta {

// The index's JSON text.
QCoro::Task<QByteArray> fetchIndex(SignedIndexRef ref, RequestOptions options,
                                   SlowMirrorGuard guard);

// The new bundle's signature file.
QCoro::Task<QByteArray> fetchSignature(RangeFetcher& fetcher, IndexedRange range);

// The new bundle's entries, each of its files with its indexed bytes.
struct NewBundle {
    std::vector<codesign::ManifestEntry> entries;
    std::map<std::string, IndexedRange> fileData;  // by path
};

// The signature opened with key; every file it lists must be indexed with its digest and mode,
// and the index may list no other file.
NewBundle openNewBundle(const QByteArray& signature, const ImageIndex& index,
                        const codesign::PublicKey& key);

}  // namespace qm::delta
