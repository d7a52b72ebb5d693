// Verifying a bundle and copying it in the same pass: every byte read once, hashed once and
// written once.
//
// Contract
// - copyVerifiedBundle verifies `bundle` exactly as verifyBundle does (the same checks in the same
//   order, the same refusal texts) and meanwhile writes what it reads into the new folder
//   destinationName of destinationParentFd, each file hashed as it is written. When it returns,
//   the copy holds exactly the verified entries with their signed kinds, modes and contents,
//   the signature file, and the source's times; the bundle folder gets mode 0755. Until then its
//   folders are private (0700).
// - What the signature does not list, or lists as another kind, size or target, is read and
//   hashed for the verdict, never written: the copy never holds an unsigned byte, and a refused
//   bundle costs no more space than its signed part.
// - A refusal throws SignatureError. A copy that could not be written (no room by the signed
//   sizes, a failed write) throws CopyWriteError, which says nothing of the bundle. Either way
//   what was created is left for the caller to remove.
// - hooks.fileWritten hears every finished file; the source hooks are not called (the caller
//   reads with its own identity).
#pragma once

#include <QString>
#include <map>
#include <string>

#include "codesign/public_key.h"
#include "codesign/signature_error.h"
#include "codesign/signed_copy.h"

namespace qm::codesign {

void copyVerifiedBundle(const QString& bundle, const PublicKey& trustedKey, int destinationParentFd,
                        const std::string& destinationName, CopyHooks& hooks);

// The verification of a bundle put together from files each hashed as it was written (an update
// assembled from reused and fetched files) in a folder only the caller can write: the bundle
// folder `name` of parentFd (shown as `bundle`) must hold a signature by trustedKey, and exactly
// the entries it lists, with their kinds, modes, sizes and targets; every file's digest is the
// one writtenDigests holds for its path. No file is read again. Throws SignatureError with the
// refusal texts of verifyBundle.
void verifyAssembledBundle(int parentFd, const std::string& name, const QString& bundle,
                           const PublicKey& trustedKey,
                           const std::map<std::string, std::string>& writtenDigests);

}  // namespace qm::codesign
