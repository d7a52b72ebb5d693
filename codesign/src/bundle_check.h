// The verification of one open bundle folder, shared by the public checks.
#pragma once

#include <vector>

#include "codesign/manifest_entry.h"
#include "codesign/public_key.h"
#include "stored_signature.h"

namespace qm::codesign {

// The signature stored in the bundle; throws SignatureError ("no signature: …", malformed…).
StoredSignature readStoredSignature(int rootFd);

// Throws SignatureError ("signed by another signer: …") unless trustedKey made the signature.
void requireSigner(const StoredSignature& stored, const PublicKey& trustedKey);

// Throws SignatureError with the bare reason unless trustedKey made the signature and it covers
// exactly the entries the stored signature lists (for readers that trust the list, not a tree).
void requireSignedEntries(const StoredSignature& stored, const PublicKey& trustedKey);

// Throws SignatureError with the bare reason unless the bundle's stored signature is by
// trustedKey and matches the tree on disk exactly.
void checkBundle(int rootFd, const StoredSignature& stored, const PublicKey& trustedKey);

// What checkBundle does once it has scanned the tree (the signer checked before): throws
// SignatureError with the bare reason unless tree is exactly what trustedKey signed.
void checkScannedTree(const std::vector<ManifestEntry>& tree, const StoredSignature& stored,
                      const PublicKey& trustedKey);

// "Code signature of "<bundle>" refused: <reason>".
QString refusalText(const QString& bundle, const QString& reason);

}  // namespace qm::codesign
