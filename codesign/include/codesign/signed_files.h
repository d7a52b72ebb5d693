// The files a bundle's signature lists, read from the bytes of its signature.json alone: for
// readers that find the bundle's files elsewhere than in a folder (inside a disk image, or
// fetched by byte range), and check each file against its signed digest themselves.
//
// Contract
// - signedFilesOf() parses the bytes as strictly as the bundle verification does, refuses them
//   unless trustedKey signed exactly the entries they list, and returns the regular files among
//   those entries, sorted by path bytes. signature.json itself is not among them.
// - It says nothing about any file's bytes: the caller must hash each file and compare.
// - Throws SignatureError saying why: larger than maxSignatureFileSize, malformed, another
//   signer, or a signature that does not cover the listed entries.
#pragma once

#include <QByteArray>
#include <string>
#include <vector>

#include "codesign/public_key.h"
#include "codesign/signature_error.h"

namespace qm::codesign {

// A signature.json larger than this is refused before it is parsed.
inline constexpr qint64 maxSignatureFileSize = 8 * 1024 * 1024;

struct SignedFile {
    std::string path;    // relative to the bundle folder, "/"-separated
    unsigned mode = 0;   // permission bits
    std::string sha256;  // lower-case hex

    bool operator==(const SignedFile& other) const = default;
};

std::vector<SignedFile> signedFilesOf(const QByteArray& signatureFile, const PublicKey& trustedKey);

}  // namespace qm::codesign
