// libcrypto as the app library uses it (app/startup/openssl_on_demand_linux.cpp): not mapped until
// the first OpenSSL function is called, then every function the app library calls reaches the real
// one with its arguments in place. This program links only the app library, as the installer does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/sha256.h"
#include "codesign/codesign.h"
#include "codesign/message_signature.h"
#include "codesign/public_key.h"
#include "codesign/signature_error.h"

namespace qm {
namespace {

bool libcryptoLoaded() {
    void* handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

TEST(OpensslOnDemand, LoadedAtTheFirstCallAndEveryCallReachesLibcrypto) {
    ASSERT_FALSE(libcryptoLoaded()) << "libcrypto was mapped before anything called it";

    // SHA-256: fetch, init, update, final.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(libcryptoLoaded());

    // Ed25519: a private key read from PEM, signing, its public half, verifying (and refusing a
    // changed message), a public key read from PEM. The key is the test's own, made for it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString privateKey = folder.filePath(QStringLiteral("key.pem"));
    QFile privatePem(privateKey);
    ASSERT_TRUE(privatePem.open(QIODevice::WriteOnly));
    privatePem.write(
        "-----BEGIN PRIVATE KEY-----\n"
        "MC4CAQAwBQYDK2VwBCIEID+vLempXibuImU/srjuEO7Fq0T/BBzdGFyAY0G5d4yw\n"
        "-----END PRIVATE KEY-----\n");
    privatePem.close();
    const QByteArray message("the message");
    const QByteArray signature = codesign::signMessage(privateKey, message);
    EXPECT_EQ(signature.size(), 64);
    const codesign::PublicKey signer = codesign::publicKeyOfPrivateKey(privateKey);
    EXPECT_TRUE(codesign::verifyMessage(signer, message, signature));
    EXPECT_FALSE(codesign::verifyMessage(signer, QByteArray("another message"), signature));
    const QByteArray publicPem =
        "-----BEGIN PUBLIC KEY-----\n"
        "MCowBQYDK2VwAyEA" +
        signer.raw().toBase64() + "\n-----END PUBLIC KEY-----\n";
    const std::optional<codesign::PublicKey> compiledIn =
        codesign::compiledInSigner(publicPem.constData());
    ASSERT_TRUE(compiledIn.has_value());
    EXPECT_EQ(*compiledIn, signer);

    // An error path: text that is no key is refused with OpenSSL's reason, not a crash.
    EXPECT_THROW(codesign::compiledInSigner("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC "
                                            "KEY-----\n"),
                 codesign::SignatureError);
}

}  // namespace
}  // namespace qm
