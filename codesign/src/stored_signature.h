// signature.json as read back from a bundle: who signed, the signature, the recorded entries.
#pragma once

#include <QByteArray>
#include <vector>

#include "codesign/manifest_entry.h"

namespace qm::codesign {

struct StoredSignature {
    QByteArray signerKey;                // 32 raw bytes
    QByteArray signature;                // 64 raw bytes
    std::vector<ManifestEntry> entries;  // in the file's order, which nothing relies on
};

// Parses signature.json strictly: exactly the known members, well-formed keys, hex and modes,
// and relative paths without "." or ".." components and without duplicates. Throws
// SignatureError saying what is wrong.
StoredSignature parseSignatureFile(const QByteArray& text);

}  // namespace qm::codesign
