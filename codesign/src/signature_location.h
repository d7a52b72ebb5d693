// Where a bundle keeps its signature, and how it is reached without following symlinks.
#pragma once

#include <QString>
#include <string>

#include "base/unique_fd.h"
#include "codesign/signed_files.h"  // maxSignatureFileSize

namespace qm::codesign {

inline constexpr const char* contentsDirName = "Contents";
inline constexpr const char* signatureDirName = "_CodeSignature";
inline constexpr const char* signatureFileName = "signature.json";
inline constexpr const char* signatureDirPath = "Contents/_CodeSignature";
inline constexpr const char* signatureFilePath = "Contents/_CodeSignature/signature.json";

// Opens the bundle folder itself. Throws SignatureError when it is missing, a symlink, not a
// directory or carries refused permission bits.
UniqueFd openBundleRoot(const QString& bundle);
// The same for the entry `name` of the folder parentFd.
UniqueFd openBundleRootAt(int parentFd, const std::string& name);

// The bytes of Contents/_CodeSignature/signature.json, reached without following symlinks.
// Throws SignatureError saying "no signature" when it is missing, and refuses it when it is not
// a regular file or larger than maxSignatureFileSize.
QByteArray readSignatureFile(int rootFd);

// Creates Contents and Contents/_CodeSignature (mode 0755) when missing and opens the latter.
UniqueFd prepareSignatureDirectory(int rootFd);

// Replaces signature.json in the signature directory with text, mode 0644.
void writeSignatureFile(int signatureDirFd, const std::string& text);

}  // namespace qm::codesign
