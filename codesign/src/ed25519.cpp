/*
 * Signs and verifies byte strings through OpenSSL's EVP interface. A private key is loaded from
 * PEM or generated, held as an EVP_PKEY, and then used to sign, to derive its public half or to be
 * written out as PEM again. Failures of OpenSSL are thrown as SignatureError, whereas a signature
 * that does not match makes verification return false.
 */
#include "ed25519.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "codesign/signature_error.h"

namespace qm::codesign {

namespace {

// Key files are never encrypted; refusing the passphrase keeps OpenSSL from prompting on the
// terminal.
int refusePassphrase(char*, int, int, void*) {
    return -1;
}

// The BIO keeps owning the memory that data points to and frees it with itself, so the bytes are
// copied into the result while the caller's BIO is still alive.
QByteArray bioContents(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

}  // namespace

// Serves two purposes: it extracts the raw bytes, and it is the check that a key is Ed25519 at
// all. source only goes into the error texts.
QByteArray rawEd25519PublicKey(EVP_PKEY* key, const QString& source) {
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        throw SignatureError(QStringLiteral("%1 holds a %2 key, not an Ed25519 key")
                                 .arg(source, QString::fromUtf8(EVP_PKEY_get0_type_name(key))));
    }
    QByteArray raw(PublicKey::rawSize, '\0');
    std::size_t size = static_cast<std::size_t>(raw.size());
    // size goes in as the room in raw and comes back as the length written, so a key of an
    // unexpected length is refused too.
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size) !=
            1 ||
        size != static_cast<std::size_t>(PublicKey::rawSize)) {
        throw SignatureError(QStringLiteral("cannot take the public key out of %1: %2")
                                 .arg(source, takeOpenSslError()));
    }
    return raw;
}

PrivateKey PrivateKey::load(const QString& pemPath) {
    const QByteArray pem = readKeyFile(pemPath, QStringLiteral("private key"));
    const BioPtr bio = memoryBio(pem);
    // Accepts a private key of any type that OpenSSL can read; the type is checked further down.
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    if (!key) {
        throw SignatureError(QStringLiteral("%1 is not an unencrypted PEM private key: %2")
                                 .arg(pemPath, takeOpenSslError()));
    }
    // The returned bytes are dropped. The call is there because it throws for an RSA or other key,
    // which keeps the rule that a PrivateKey holds an Ed25519 key.
    rawEd25519PublicKey(key.get(), pemPath);
    return PrivateKey(std::move(key));
}

PrivateKey PrivateKey::generate() {
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        throw SignatureError(
            QStringLiteral("cannot generate an Ed25519 key: %1").arg(takeOpenSslError()));
    }
    return PrivateKey(std::move(key));
}

// Goes through the raw bytes, so the result is a separate key that does not share the EVP_PKEY.
PublicKey PrivateKey::publicKey() const {
    return PublicKey::fromRaw(rawEd25519PublicKey(_key.get(), QStringLiteral("the private key")));
}

QByteArray PrivateKey::sign(const std::string& message) const {
    const MdContextPtr context(EVP_MD_CTX_new());
    // An Ed25519 signature has a fixed length, so the buffer is allocated in full and needs no
    // trimming afterwards.
    QByteArray signature(ed25519SignatureSize, '\0');
    std::size_t size = static_cast<std::size_t>(signature.size());
    // Ed25519 hashes internally: no digest is named and the message goes in one call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, _key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        throw SignatureError(QStringLiteral("Ed25519 signing failed: %1").arg(takeOpenSslError()));
    }
    return signature;
}

// No cipher is passed, so the text holds the secret unencrypted, which is the form load() reads;
// whoever stores it has to restrict access to it.
QByteArray PrivateKey::privatePem() const {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    // PEM_write_bio_PrivateKey writes PKCS#8 ("BEGIN PRIVATE KEY") in OpenSSL 3.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), _key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        throw SignatureError(
            QStringLiteral("cannot encode the private key: %1").arg(takeOpenSslError()));
    }
    return bioContents(bio.get());
}

QByteArray PrivateKey::publicPem() const {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), _key.get()) != 1) {
        throw SignatureError(
            QStringLiteral("cannot encode the public key: %1").arg(takeOpenSslError()));
    }
    return bioContents(bio.get());
}

bool ed25519Verify(const PublicKey& key, const std::string& message, const QByteArray& signature) {
    const PkeyPtr pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.raw().constData()),
        static_cast<std::size_t>(key.raw().size())));
    const MdContextPtr context(EVP_MD_CTX_new());
    // A failure up to here says nothing about the signature, so it throws instead of returning
    // false.
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        throw SignatureError(
            QStringLiteral("cannot set up Ed25519 verification: %1").arg(takeOpenSslError()));
    }
    // The signature's length is passed on unchecked: one that is not 64 bytes long fails in
    // OpenSSL and gives false.
    const int result = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
        static_cast<std::size_t>(signature.size()),
        reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // A failed verification can leave entries in the thread's OpenSSL error queue, which would
    // otherwise turn up in the text of a later, unrelated error.
    ERR_clear_error();
    // Zero means a mismatch and a negative value another failure; neither may count as verified,
    // so the result is not simply converted to bool.
    return result == 1;
}

}  // namespace qm::codesign
