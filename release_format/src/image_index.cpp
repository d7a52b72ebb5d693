/*
 * Writes an image index as JSON and reads one back under strict checks. Parsing first settles the
 * document as a whole (size, syntax, duplicate keys, format, image size), then the bundle name and
 * signature, then each file entry through small readers that take one field and refuse a bad one.
 * The overlap check comes last because it compares the signature with all files. Every failure
 * goes through refuse(), which throws, so a caller gets either a complete index or an
 * ImageIndexRefused.
 */
#include "release_format/image_index.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <limits>
#include <set>

#include "release_format/signed_release.h"

namespace qm::delta {
namespace {

// JSON numbers are doubles: beyond 2^53 an integer is no longer exact.
constexpr double kLargestExactInteger = 9007199254740992.0;

// Does not return, so code after a failed check may rely on the condition having held.
[[noreturn]] void refuse(const QString& why) {
    throw ImageIndexRefused(QStringLiteral("The image index cannot be used: %1").arg(why));
}

// Paths come from the index and may be very long, so messages show at most 200 characters.
QString shown(const std::string& path) {
    return QString::fromStdString(path).left(200);
}

qint64 count(const QJsonObject& object, const QString& key, const QString& where) {
    const QJsonValue value = object.value(key);
    const double number = value.toDouble(-1);
    // The range is tested before the cast, because converting a double that qint64 cannot hold is
    // undefined. The round trip then catches fractions: 1.5 becomes 1, which differs from 1.5. A
    // missing key gives -1 and is refused too.
    if (!value.isDouble() || number < 0 || number > kLargestExactInteger ||
        number != static_cast<double>(static_cast<qint64>(number))) {
        refuse(QStringLiteral("%1 \"%2\" is not a non-negative integer").arg(where, key));
    }
    return static_cast<qint64>(number);
}

std::string digest(const QJsonObject& object, const QString& where) {
    // A missing or non-text digest becomes an empty string here and fails the length test below.
    const QByteArray text = object.value(QStringLiteral("sha256")).toString().toLatin1();
    const bool lowerHex = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (text.size() != 64 || !lowerHex) {
        refuse(QStringLiteral("%1 \"sha256\" is not 64 lower-case hex digits").arg(where));
    }
    return text.toStdString();
}

unsigned mode(const QJsonObject& object, const QString& where) {
    const QString text = object.value(QStringLiteral("mode")).toString();
    bool ok = false;
    // Read in base 8, so "0644" gives 420 decimal; the length test refuses "644", keeping to the
    // four-digit form that imageIndexJson writes.
    const uint value = text.toUInt(&ok, 8);
    if (text.size() != 4 || !ok || value > 07777) {
        refuse(QStringLiteral("%1 \"mode\" is not four octal digits").arg(where));
    }
    return value;
}

bool isRelativePath(const std::string& path) {
    if (path.empty() || path.size() > 1024 || path.front() == '/' ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        // On the last part end is npos, and substr then takes all that is left. Empty parts cover
        // both "a//b" and a trailing slash as in "a/".
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

IndexedRange range(const QJsonObject& object, const QString& where, qint64 imageSize) {
    IndexedRange result;
    result.offset = count(object, QStringLiteral("offset"), where);
    result.size = count(object, QStringLiteral("size"), where);
    result.sha256 = digest(object, where);
    // The first test ensures that the subtraction cannot go negative. In an image of 100 bytes,
    // offset 90 with size 20 is refused since only 10 bytes remain, while offset 90 with size 10
    // just fits.
    if (result.offset > imageSize || result.size > imageSize - result.offset) {
        refuse(QStringLiteral("%1 bytes %2 to %3 lie outside the image of %4 bytes")
                   .arg(where)
                   .arg(result.offset)
                   .arg(result.offset + result.size)
                   .arg(imageSize));
    }
    return result;
}

QJsonObject rangeJson(const IndexedRange& range) {
    return QJsonObject{{QStringLiteral("offset"), range.offset},
                       {QStringLiteral("size"), range.size},
                       {QStringLiteral("sha256"), QString::fromStdString(range.sha256)}};
}

// Non-empty ranges may not share a byte: each byte fetched is checked against one digest.
void refuseOverlaps(const ImageIndex& index) {
    // The pointers refer into index, which must stay unchanged while this list is in use.
    std::vector<std::pair<const IndexedRange*, QString>> ranges;
    ranges.emplace_back(&index.signature, QStringLiteral("the signature"));
    for (const IndexedFile& file : index.files) {
        ranges.emplace_back(&file.data, shown(file.path));
    }
    // Empty files share offset 0 and occupy no bytes, so they must not count as overlapping.
    // Leaving them out also makes it enough to compare neighbours after sorting.
    std::erase_if(ranges, [](const auto& entry) { return entry.first->size == 0; });
    std::sort(ranges.begin(), ranges.end(),
              [](const auto& a, const auto& b) { return a.first->offset < b.first->offset; });
    for (size_t i = 1; i < ranges.size(); ++i) {
        const IndexedRange& before = *ranges[i - 1].first;
        // Ranges may touch: one of 100 bytes at offset 0 allows the next at 100, but not at 99.
        if (before.offset + before.size > ranges[i].first->offset) {
            refuse(QStringLiteral("the bytes of %1 overlap those of %2")
                       .arg(ranges[i - 1].second, ranges[i].second));
        }
    }
}

}  // namespace

// Takes the index by value, so sorting the files leaves the caller's order alone.
QByteArray imageIndexJson(ImageIndex index) {
    std::sort(index.files.begin(), index.files.end(),
              [](const IndexedFile& a, const IndexedFile& b) { return a.path < b.path; });
    QJsonArray files;
    for (const IndexedFile& file : index.files) {
        QJsonObject entry = rangeJson(file.data);
        entry.insert(QStringLiteral("path"), QString::fromStdString(file.path));
        // At least four octal digits, padded with zeros: 420 decimal is written "0644", the form
        // that mode() reads back.
        entry.insert(QStringLiteral("mode"),
                     QStringLiteral("%1").arg(file.mode, 4, 8, QChar(u'0')));
        files.append(entry);
    }
    const QJsonObject document{{QStringLiteral("format"), QString::fromLatin1(imageIndexFormat)},
                               {QStringLiteral("imageSize"), index.imageSize},
                               {QStringLiteral("bundle"), index.bundle},
                               {QStringLiteral("signature"), rangeJson(index.signature)},
                               {QStringLiteral("files"), files}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

ImageIndex parseImageIndex(const QByteArray& json, qint64 imageSize) {
    // Tested before parsing, so that an oversized text costs no parsing work or memory.
    if (json.size() > maxIndexSize) {
        refuse(QStringLiteral("it is larger than %1 bytes").arg(maxIndexSize));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        refuse(QStringLiteral("it is not a JSON object"));
    }
    // Has to look at the raw text, since a QJsonObject holds only one value per key and would hide
    // the repeat. It runs after the parse because duplicateJsonKey expects valid JSON.
    if (const auto duplicate = duplicateJsonKey(json)) {
        refuse(QStringLiteral("the key \"%1\" occurs twice in one object").arg(*duplicate));
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != QLatin1String(imageIndexFormat)) {
        refuse(QStringLiteral("its format is not %1").arg(QLatin1String(imageIndexFormat)));
    }
    ImageIndex index;
    index.imageSize = count(object, QStringLiteral("imageSize"), QStringLiteral("the index's"));
    // Ranges are checked against imageSize below, so the index must describe an image of that very
    // size.
    if (index.imageSize != imageSize) {
        refuse(QStringLiteral("it describes an image of %1 bytes, not the signed %2")
                   .arg(index.imageSize)
                   .arg(imageSize));
    }
    // A missing or non-text name turns into an empty string and is refused with the other bad
    // names.
    index.bundle = object.value(QStringLiteral("bundle")).toString();
    if (index.bundle.isEmpty() || index.bundle.contains(u'/') || index.bundle == u"." ||
        index.bundle == u"..") {
        refuse(QStringLiteral("\"bundle\" is not a folder name"));
    }
    const QJsonValue signature = object.value(QStringLiteral("signature"));
    if (!signature.isObject()) {
        refuse(QStringLiteral("it has no \"signature\" object"));
    }
    index.signature = range(signature.toObject(), QStringLiteral("the signature:"), imageSize);
    // range() accepts size 0, which is fine for an empty file but not for the signature.
    if (index.signature.size == 0) {
        refuse(QStringLiteral("the signature is empty"));
    }

    const QJsonValue files = object.value(QStringLiteral("files"));
    if (!files.isArray() || files.toArray().size() > maxIndexedFiles) {
        refuse(QStringLiteral("\"files\" is not a list of at most %1 files").arg(maxIndexedFiles));
    }
    // Starts with the signature's path, so a file entry claiming that path is refused as a repeat.
    std::set<std::string> paths{signaturePath};
    for (const QJsonValue& value : files.toArray()) {
        if (!value.isObject()) {
            refuse(QStringLiteral("a file is not an object"));
        }
        const QJsonObject entry = value.toObject();
        IndexedFile file;
        file.path = entry.value(QStringLiteral("path")).toString().toStdString();
        if (!isRelativePath(file.path)) {
            refuse(QStringLiteral("the path \"%1\" is not relative to the bundle")
                       .arg(shown(file.path)));
        }
        if (!paths.insert(file.path).second) {
            refuse(QStringLiteral("the path \"%1\" is listed twice").arg(shown(file.path)));
        }
        const QString where = QStringLiteral("the file \"%1\":").arg(shown(file.path));
        file.mode = mode(entry, where);
        file.data = range(entry, where, imageSize);
        index.files.push_back(std::move(file));
    }
    // The entries may arrive in any order; the result is sorted by path bytes as ImageIndex::files
    // promises.
    std::sort(index.files.begin(), index.files.end(),
              [](const IndexedFile& a, const IndexedFile& b) { return a.path < b.path; });
    refuseOverlaps(index);
    return index;
}

}  // namespace qm::delta
