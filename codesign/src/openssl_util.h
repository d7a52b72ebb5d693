// Small helpers around OpenSSL objects: owners, the error queue, PEM text from files.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <QByteArray>
#include <QString>
#include <memory>

namespace qm::codesign {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using MdContextPtr = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// The oldest error on OpenSSL's queue as text, and an empty queue afterwards.
QString takeOpenSslError();

// A read-only memory BIO over bytes, which must outlive it.
BioPtr memoryBio(const QByteArray& bytes);

// The contents of a key file; throws SignatureError naming the file when it cannot be read.
QByteArray readKeyFile(const QString& path, const QString& role);

// SHA-256 of bytes.
QByteArray sha256(const QByteArray& bytes);

}  // namespace qm::codesign
