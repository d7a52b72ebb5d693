// Code signatures of application bundles, the Linux stand-in for the platform's code-signing
// services.
//
// Contract:
// - A signed bundle holds Contents/_CodeSignature/signature.json: the list of every entry below
//   the bundle folder (relative path; kind: directory, file or symlink; permission bits; SHA-256
//   of a file's contents; target of a symlink), the signer's Ed25519 public key and the signature.
//   The signature covers one canonical byte sequence per bundle (entries sorted by path bytes,
//   no duplicate, fixed key order, no white space) that the verifier derives again from the tree
//   on disk; the stored list only explains what differs. signature.json itself is the one entry
//   that is not listed.
// - Only directories, regular files and symlinks that resolve inside the bundle are allowed.
//   FIFOs, devices, sockets, regular files with more than one hard link, setuid or setgid bits
//   and group or other write bits are refused when signing and when verifying: copying the
//   bundle as root would carry them into the applications folder.
// - The signing team is its public key, shown as PublicKey::fingerprint().
// - The installer trusts one signer. A release build has it compiled in (its anchor): then the
//   installer's own bundle, the folder of its running executable, must be signed by exactly that
//   key, and no key is ever taken from a folder. A build without one (development and tests)
//   trusts the key that signed its own bundle. When that folder fails its verification, the
//   installer trusts no one.
// - Every function is synchronous, reads files as streams and throws SignatureError whose text
//   names the bundle or file and the reason.
#pragma once

#include <QString>
#include <optional>

#include "codesign/public_key.h"
#include "codesign/signature_error.h"

namespace qm::codesign {

// Writes a new Ed25519 key pair: the private key as PKCS#8 PEM with mode 0600, the public key as
// SubjectPublicKeyInfo PEM. Refuses to replace an existing file.
void generateKeyPair(const QString& privateKeyPath, const QString& publicKeyPath);

// Signs the bundle with the private key (PKCS#8 PEM) and returns the signer's public key.
// Creates Contents/_CodeSignature when missing and replaces an earlier signature.json.
PublicKey signBundle(const QString& bundle, const QString& privateKeyPath);

// Throws SignatureError unless the bundle is signed by trustedKey and unchanged since.
void verifyBundle(const QString& bundle, const PublicKey& trustedKey);

// The key that signed the installer's own bundle, the folder executableDir. Throws
// SignatureError saying that the installer itself is not signed when that folder has no
// signature or fails its verification.
PublicKey trustedKeyOfInstaller(const QString& executableDir);

// The signer the installer trusts. With an anchor (the key compiled into a release build), the
// anchor, once executableDir is found signed by exactly that key and unchanged; the refusal names
// both fingerprints when another key signed it. Without one, trustedKeyOfInstaller(executableDir).
PublicKey trustedSigner(const QString& executableDir, const std::optional<PublicKey>& anchor);

// trustedSigner, with a refusal that names bundle as verifyAgainstInstaller's does.
PublicKey trustedSignerFor(const QString& bundle, const QString& executableDir,
                           const std::optional<PublicKey>& anchor);

// verifyBundle with the key of trustedSigner: an installer that trusts no one refuses every
// bundle.
void verifyAgainstInstaller(const QString& bundle, const QString& executableDir,
                            const std::optional<PublicKey>& anchor);

// The anchor compiled into a build as the PEM text of its public key; nothing for an empty text
// (a build without one). Throws SignatureError when the text is not an Ed25519 public key.
std::optional<PublicKey> compiledInSigner(const char* pemText);

}  // namespace qm::codesign
