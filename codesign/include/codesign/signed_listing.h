// The entries a bundle's signature lists, read from the signature file's bytes alone, for a
// caller that builds the bundle from those entries (an update that fetches or reuses each file).
#pragma once

#include <QByteArray>
#include <vector>

#include "codesign/manifest_entry.h"
#include "codesign/public_key.h"
#include "codesign/signature_error.h"

namespace qm::codesign {

// The entries of signatureFile (the text of a bundle's signature.json), sorted by path, once it
// parses strictly, trustedKey made it, its signature covers exactly these entries and every
// symlink stays inside the bundle. Throws SignatureError saying which check failed.
std::vector<ManifestEntry> openSignedListing(const QByteArray& signatureFile,
                                             const PublicKey& trustedKey);

}  // namespace qm::codesign
