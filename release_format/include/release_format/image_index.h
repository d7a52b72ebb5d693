// The index published beside a release image: where each file of the bundle lies in the image's
// bytes, so that an update can fetch single files by byte range from any static host.
//
// Contract
// - The index is compact JSON:
//   {"format":"qm-image-index/1","imageSize":N,"bundle":"Quillmere.app",
//    "signature":{"offset":N,"size":N,"sha256":"<hex>"},
//    "files":[{"path":"Contents/…","size":N,"mode":"0644","sha256":"<hex>","offset":N},…]}
//   Paths are relative to the bundle folder, as in the bundle's signature; "signature" is the
//   bundle's Contents/_CodeSignature/signature.json, which "files" does not list. Files are
//   sorted by path bytes. An empty file has offset 0.
// - parseImageIndex() refuses (ImageIndexRefused, saying why) anything it cannot trust to
//   address the image: another format, duplicate keys, an imageSize other than the signed one,
//   a range outside the image or overlapping another, a path that is absolute, empty, has an
//   empty, "." or ".." part, or repeats, a digest that is not 64 lower-case hex digits, a mode
//   outside 0-07777, or more than maxIndexedFiles files.
// - Parsing says nothing about the bytes: every range must still hash to its digest, and the
//   signature must still be checked, before anything fetched is used.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

#include "base/errors.h"

namespace qm::delta {

inline constexpr const char* imageIndexFormat = "qm-image-index/1";
// An index beyond this is refused before it is read further (5,000 files take about 1 MiB).
inline constexpr qint64 maxIndexSize = 32LL * 1024 * 1024;
inline constexpr qsizetype maxIndexedFiles = 100000;
// The signature file's path inside the bundle.
inline constexpr const char* signaturePath = "Contents/_CodeSignature/signature.json";

class ImageIndexRefused : public Error {
public:
    using Error::Error;
};

// One run of bytes in the image.
struct IndexedRange {
    qint64 offset = 0;
    qint64 size = 0;
    std::string sha256;  // lower-case hex

    bool operator==(const IndexedRange& other) const = default;
};

struct IndexedFile {
    std::string path;  // relative to the bundle folder, "/"-separated
    unsigned mode = 0;
    IndexedRange data;

    bool operator==(const IndexedFile& other) const = default;
};

struct ImageIndex {
    qint64 imageSize = 0;
    QString bundle;  // the bundle folder's name at the image's top level
    IndexedRange signature;
    std::vector<IndexedFile> files;  // sorted by path bytes

    bool operator==(const ImageIndex& other) const = default;
};

// The index's JSON text, files sorted by path.
QByteArray imageIndexJson(ImageIndex index);

// The index in json, for an image of exactly imageSize bytes.
ImageIndex parseImageIndex(const QByteArray& json, qint64 imageSize);

}  // namespace qm::delta
