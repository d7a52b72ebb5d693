// Key files: standard PEM forms, a private key only its owner reads, no file ever replaced, the
// fingerprint people compare, and clear refusals of files that are not usable keys.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>

#include "bundle_sandbox.h"
#include "codesign/codesign.h"

namespace qm::codesign::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// The DER body of a one-block PEM file.
QByteArray pemBody(const QByteArray& pem) {
    QByteArray base64;
    for (const QByteArray& line : pem.split('\n')) {
        if (!line.startsWith("-----")) {
            base64 += line;
        }
    }
    return QByteArray::fromBase64(base64);
}

TEST(KeyFiles, AreStandardPemAndThePrivateOneIsOwnerOnlyWhateverTheUmask) {
    QTemporaryDir dir;
    const QString privateKey = dir.filePath(QStringLiteral("key.pem"));
    const QString publicKey = dir.filePath(QStringLiteral("key.pub"));
    const mode_t previous = ::umask(0);
    generateKeyPair(privateKey, publicKey);
    ::umask(previous);
    EXPECT_EQ(modeOf(privateKey), 0600U);
    EXPECT_EQ(modeOf(publicKey), 0644U);
    EXPECT_THAT(readFile(privateKey).toStdString(), StartsWith("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_THAT(readFile(publicKey).toStdString(), StartsWith("-----BEGIN PUBLIC KEY-----\n"));
}

TEST(KeyFiles, FingerprintIsTheFirstEightBytesOfSha256OfTheRawKey) {
    BundleSandbox sandbox;
    // An Ed25519 SubjectPublicKeyInfo is a 12-byte header followed by the 32-byte raw key.
    const QByteArray der = pemBody(readFile(sandbox.trustedPublicKey()));
    ASSERT_EQ(der.size(), 44);
    const QByteArray raw = der.right(32);
    const QByteArray expected =
        QCryptographicHash::hash(raw, QCryptographicHash::Sha256).left(8).toHex();
    const PublicKey key = PublicKey::load(sandbox.trustedPublicKey());
    EXPECT_EQ(key.raw(), raw);
    EXPECT_EQ(key.fingerprint().toLatin1(), expected);
    // The signature names its signer by the same raw key.
    const QJsonObject manifest =
        QJsonDocument::fromJson(readFile(sandbox.signatureFile())).object();
    EXPECT_EQ(manifest[QStringLiteral("signer")].toString().toLatin1(), raw.toHex());
}

TEST(KeyFiles, KeyGenerationNeverReplacesAFile) {
    struct Case {
        const char* existing;
        const char* leftBehind;  // what must not exist afterwards
    };
    for (const Case& row : {Case{"key.pem", "key.pub"}, Case{"key.pub", "key.pem"}}) {
        QTemporaryDir dir;
        const QString existing = dir.filePath(QString::fromUtf8(row.existing));
        writeFile(existing, "precious");
        try {
            generateKeyPair(dir.filePath(QStringLiteral("key.pem")),
                            dir.filePath(QStringLiteral("key.pub")));
            ADD_FAILURE() << "replaced " << row.existing;
        } catch (const SignatureError& error) {
            EXPECT_THAT(error.what(), HasSubstr(existing.toStdString()));
            EXPECT_THAT(error.what(), HasSubstr("File exists"));
        }
        EXPECT_EQ(readFile(existing), "precious");
        EXPECT_FALSE(QFile::exists(dir.filePath(QString::fromUtf8(row.leftBehind))))
            << "half a key pair left behind";
    }
}

TEST(KeyFiles, UnusableKeyFilesAreRefusedByName) {
    BundleSandbox sandbox;
    writeFile(sandbox.root() + QStringLiteral("/garbage.pem"), "not a key\n");
    struct Case {
        const char* name;
        std::function<void()> use;
        QString reason;
    };
    const Case cases[] = {
        {"missing public key",
         [&] { PublicKey::load(sandbox.root() + QStringLiteral("/missing.pub")); },
         QStringLiteral("cannot read the public key file %1/missing.pub").arg(sandbox.root())},
        {"garbage public key",
         [&] { PublicKey::load(sandbox.root() + QStringLiteral("/garbage.pem")); },
         QStringLiteral("%1/garbage.pem is not a PEM public key").arg(sandbox.root())},
        {"private key given as public key", [&] { PublicKey::load(sandbox.trustedPrivateKey()); },
         QStringLiteral("%1 is not a PEM public key").arg(sandbox.trustedPrivateKey())},
        {"public key given as private key",
         [&] { signBundle(sandbox.bundle(), sandbox.trustedPublicKey()); },
         QStringLiteral("%1 is not an unencrypted PEM private key")
             .arg(sandbox.trustedPublicKey())},
    };
    for (const Case& row : cases) {
        try {
            row.use();
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const SignatureError& error) {
            EXPECT_THAT(error.what(), HasSubstr(row.reason.toStdString())) << row.name;
        }
    }
}

}  // namespace
}  // namespace qm::codesign::test
