// The one byte sequence that a signature covers, and the text of signature.json around it.
#pragma once

#include <QByteArray>
#include <string>
#include <vector>

#include "codesign/manifest_entry.h"

namespace qm::codesign {

inline constexpr const char* manifestFormat = "qm-codesign/2";

// {"format":…,"signer":<hex key>,"entries":[{"path":…,"kind":…,"mode":…,"sha256"|"target":…},…]}
// with entries sorted by path bytes, keys in this order and no white space. Throws
// SignatureError when two entries share a path.
std::string canonicalManifest(const QByteArray& signerKey, std::vector<ManifestEntry> entries);

// The canonical manifest with "signature":<hex> appended as its last member.
std::string signatureFileText(const std::string& canonical, const QByteArray& signature);

}  // namespace qm::codesign
