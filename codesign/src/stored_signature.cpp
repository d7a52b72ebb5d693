/*
 * Turns the JSON text of a stored signature into typed entries and refuses whatever departs from
 * one exact shape. parseSignatureFile checks the top level, then hands each array item to
 * parseEntry, which relies on the small readers for strings, hex, modes and sizes. The first
 * problem throws SignatureError, so no partial result gets out. The signature is only decoded
 * here: nothing in this code compares it with the entries or with a trusted key, so callers must
 * do that before acting on the result.
 */
#include "stored_signature.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <charconv>
#include <limits>
#include <set>

#include "canonical_manifest.h"
#include "codesign/public_key.h"
#include "codesign/signature_error.h"
#include "hex.h"

namespace qm::codesign {

namespace {

constexpr qsizetype signatureSize = 64;

[[noreturn]] void throwMalformed(const QString& why) {
    throw SignatureError(QStringLiteral("malformed signature manifest: %1").arg(why));
}

// Compares sorted key lists, so the order of members is free while a missing one and an extra one
// are both refused. A directory entry that carries "size", for example, fails here. expected is
// taken by value because it is sorted in place.
void requireMembers(const QJsonObject& object, QStringList expected, const QString& where) {
    QStringList actual = object.keys();
    actual.sort();
    expected.sort();
    if (actual != expected) {
        throwMalformed(QStringLiteral("%1 has the members {%2}, expected {%3}")
                           .arg(where, actual.join(u','), expected.join(u',')));
    }
}

// An absent key yields an undefined value, which is not a string either, so a missing member and
// one of the wrong type fail alike. where only labels the message.
std::string stringMember(const QJsonObject& object, const QString& key, const QString& where) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        throwMalformed(QStringLiteral("%1: \"%2\" is not a string").arg(where, key));
    }
    return value.toString().toStdString();
}

// size counts decoded bytes, not digits: signatureSize, 64, asks for 128 hex digits.
QByteArray hexMember(const QJsonObject& object, const QString& key, qsizetype size) {
    const std::string text = stringMember(object, key, QStringLiteral("the manifest"));
    const std::optional<QByteArray> bytes = fromHex(text, size);
    if (!bytes) {
        throwMalformed(
            QStringLiteral("\"%1\" is not %2 bytes of lower-case hex").arg(key).arg(size));
    }
    return *bytes;
}

// A manifest path names an entry below the bundle folder and nothing else.
void checkPath(const std::string& path) {
    const QString shown = displayPath(path);
    if (path.empty()) {
        throwMalformed(QStringLiteral("an entry has an empty path"));
    }
    if (path.front() == '/') {
        throw SignatureError(QStringLiteral("absolute path in the manifest: %1").arg(shown));
    }
    std::size_t start = 0;
    // The bound is inclusive so that whatever follows a trailing slash is examined too. For "a/"
    // the second round starts at 2, which equals the size; find returns npos, end becomes 2 and
    // the empty part is refused. With "<" that path would pass. "a//b" fails the same way on its
    // middle part.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        if (part == "..") {
            throw SignatureError(
                QStringLiteral("path with a \"..\" component in the manifest: %1").arg(shown));
        }
        if (part.empty() || part == ".") {
            throwMalformed(QStringLiteral("path not in canonical form: %1").arg(shown));
        }
        start = end + 1;
    }
}

// A file's size: decimal digits without leading zeros, at most what a file offset can reach.
std::uint64_t parseSize(const std::string& text, const QString& where) {
    std::uint64_t size = 0;
    // from_chars stops at the first character that is no digit, hence the test on end: "12x" stops
    // at the x and is refused. A number beyond 64 bits comes back as an error, and the last
    // comparison catches those that fit size but exceed a signed 64-bit offset. "0" passes, "07"
    // does not.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        (text.size() > 1 && text.front() == '0') || text.front() == '+' ||
        size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throwMalformed(QStringLiteral("%1: size is not a decimal number of bytes").arg(where));
    }
    return size;
}

unsigned parseMode(const std::string& text, const QString& where) {
    bool valid = text.size() == 4;
    unsigned mode = 0;
    // Keeps going after a bad character; the value is then meaningless, but the throw below
    // discards it. "0755" builds up as 0, 7, 61, 493, while "755" fails on its length.
    for (const char c : text) {
        valid = valid && c >= '0' && c <= '7';
        mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    if (!valid) {
        throwMalformed(QStringLiteral("%1: mode is not four octal digits").arg(where));
    }
    return mode;
}

// Reads the path first, so that later messages can name the entry by it instead of by index, and
// the kind second, because the kind decides which members are allowed. The remaining members are
// read once requireMembers has accepted the set.
ManifestEntry parseEntry(const QJsonValue& value, qsizetype index) {
    QString where = QStringLiteral("entry %1").arg(index);
    if (!value.isObject()) {
        throwMalformed(QStringLiteral("%1 is not an object").arg(where));
    }
    const QJsonObject object = value.toObject();
    ManifestEntry entry;
    entry.path = stringMember(object, QStringLiteral("path"), where);
    checkPath(entry.path);
    where = displayPath(entry.path);
    const std::string kind = stringMember(object, QStringLiteral("kind"), where);
    QStringList members{QStringLiteral("path"), QStringLiteral("kind"), QStringLiteral("mode")};
    if (kind == kindName(EntryKind::Directory)) {
        entry.kind = EntryKind::Directory;
    } else if (kind == kindName(EntryKind::File)) {
        entry.kind = EntryKind::File;
        members << QStringLiteral("sha256") << QStringLiteral("size");
    } else if (kind == kindName(EntryKind::Symlink)) {
        entry.kind = EntryKind::Symlink;
        members << QStringLiteral("target");
    } else {
        throwMalformed(
            QStringLiteral("%1: unknown kind \"%2\"").arg(where, QString::fromStdString(kind)));
    }
    requireMembers(object, members, where);
    entry.mode = parseMode(stringMember(object, QStringLiteral("mode"), where), where);
    if (entry.kind == EntryKind::File) {
        entry.sha256 = stringMember(object, QStringLiteral("sha256"), where);
        // The decoded bytes are thrown away: this only validates the text, and the entry keeps the
        // digest as hex.
        if (!fromHex(entry.sha256, 32)) {
            throwMalformed(QStringLiteral("%1: sha256 is not 64 lower-case hex digits").arg(where));
        }
        entry.size = parseSize(stringMember(object, QStringLiteral("size"), where), where);
    } else if (entry.kind == EntryKind::Symlink) {
        // The target is taken as it stands, absolute or climbing ones included; judging it is the
        // work of checkSymlinksStayInside.
        entry.target = stringMember(object, QStringLiteral("target"), where);
    }
    return entry;
}

}  // namespace

StoredSignature parseSignatureFile(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        throwMalformed(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    }
    if (!document.isObject()) {
        throwMalformed(QStringLiteral("it is not a JSON object"));
    }
    const QJsonObject root = document.object();
    requireMembers(root,
                   {QStringLiteral("format"), QStringLiteral("signer"), QStringLiteral("entries"),
                    QStringLiteral("signature")},
                   QStringLiteral("the manifest"));
    // Tested before the keys and entries are decoded, so that a different format is reported as
    // such and not as bad hex or a bad entry.
    const std::string format = stringMember(root, QStringLiteral("format"), {});
    if (format != manifestFormat) {
        throwMalformed(
            QStringLiteral("unsupported format \"%1\"").arg(QString::fromStdString(format)));
    }
    StoredSignature stored;
    stored.signerKey = hexMember(root, QStringLiteral("signer"), PublicKey::rawSize);
    stored.signature = hexMember(root, QStringLiteral("signature"), signatureSize);
    const QJsonValue entries = root.value(QStringLiteral("entries"));
    if (!entries.isArray()) {
        throwMalformed(QStringLiteral("\"entries\" is not an array"));
    }
    const QJsonArray list = entries.toArray();
    // Paths are compared byte for byte. That is enough to catch respelled duplicates because
    // checkPath has already refused forms such as "a//b" and "a/./b".
    std::set<std::string> seen;
    for (qsizetype i = 0; i < list.size(); ++i) {
        ManifestEntry entry = parseEntry(list.at(i), i);
        if (!seen.insert(entry.path).second) {
            throwMalformed(QStringLiteral("duplicate path %1").arg(displayPath(entry.path)));
        }
        stored.entries.push_back(std::move(entry));
    }
    return stored;
}

}  // namespace qm::codesign
