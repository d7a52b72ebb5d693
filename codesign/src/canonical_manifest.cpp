/*
 * Builds the exact bytes that a signature covers by appending JSON by hand, so that member order,
 * spacing and escaping are fixed here and equal input gives equal bytes. The text of the signature
 * file is derived from those same bytes, with one more member put in front of the closing brace.
 * Changing any detail of the output makes signatures over the earlier form fail.
 */
#include "canonical_manifest.h"

#include <cstdio>

#include "codesign/signature_error.h"
#include "hex.h"

namespace qm::codesign {

namespace {

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped, all other
// bytes as they are.
void appendString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        // Plain char may be signed; compared as such, the bytes of a multi-byte character would be
        // negative, count as below 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendMember(std::string& out, const char* key, const std::string& value) {
    appendString(out, key);
    out += ':';
    appendString(out, value);
}

void appendEntry(std::string& out, const ManifestEntry& entry) {
    out += '{';
    appendMember(out, "path", entry.path);
    out += ',';
    appendMember(out, "kind", kindName(entry.kind));
    out += ',';
    appendMember(out, "mode", modeText(entry.mode));
    if (entry.kind == EntryKind::File) {
        out += ',';
        appendMember(out, "sha256", entry.sha256);
        out += ',';
        appendMember(out, "size", std::to_string(entry.size));
    } else if (entry.kind == EntryKind::Symlink) {
        out += ',';
        appendMember(out, "target", entry.target);
    }
    out += '}';
}

}  // namespace

std::string canonicalManifest(const QByteArray& signerKey, std::vector<ManifestEntry> entries) {
    // Sorting also makes equal paths neighbours, so comparing each entry with the one before it
    // finds every duplicate.
    sortByPath(entries);
    std::string out = "{";
    appendMember(out, "format", manifestFormat);
    out += ',';
    appendMember(out, "signer", toHex(signerKey));
    out += ",\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            if (entries[i].path == entries[i - 1].path) {
                throw SignatureError(QStringLiteral("duplicate path in the manifest: %1")
                                         .arg(displayPath(entries[i].path)));
            }
            out += ',';
        }
        appendEntry(out, entries[i]);
    }
    out += "]}";
    return out;
}

std::string signatureFileText(const std::string& canonical, const QByteArray& signature) {
    // Turns {…]} into {…],"signature":"<hex>"}, so canonical must end with its closing brace.
    std::string text = canonical.substr(0, canonical.size() - 1);  // drop the closing brace
    text += ',';
    appendMember(text, "signature", toHex(signature));
    text += '}';
    return text;
}

}  // namespace qm::codesign
