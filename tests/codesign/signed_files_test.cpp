// The signed files of a signature.json read from its bytes alone: what a reader of a disk image
// or of byte ranges relies on before it hashes any file.
#include <gmock/gmock.h>

#include <QCryptographicHash>

#include "bundle_changes.h"
#include "bundle_sandbox.h"
#include "codesign/signed_files.h"

namespace qm::codesign::test {
namespace {

using ::testing::HasSubstr;

// Checks what signedFilesOf returns or throws when it is given nothing but the bytes of a
// signature and a public key. One test compares the whole list from a bundle whose stored entries
// were put in another order; the parameterised one passes changed bytes or another key and looks
// for a text in the SignatureError. Both start from a fresh BundleSandbox. sha256Hex gives digests
// in the lower-case hex form the signature uses, so they serve both as expected values and as text
// to search for in the signature.
std::string sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// In path order, whatever order the stored list has.
TEST(SignedFiles, AreTheRegularFilesTheSignatureListsSortedByPath) {
    BundleSandbox sandbox;
    reverseStoredEntries(sandbox);
    const std::vector<SignedFile> files = signedFilesOf(
        readFile(sandbox.signatureFile()), PublicKey::load(sandbox.trustedPublicKey()));
    // Digests are computed from the files on disk and modes are written out, so neither is taken
    // from the signature under test.
    const auto file = [&sandbox](const char* path, unsigned mode) {
        return SignedFile{path, mode,
                          sha256Hex(readFile(sandbox.inBundle(QString::fromUtf8(path))))};
    };
    // The comparison covers count and order, so a folder or a symlink in the result would fail it
    // as surely as a missing file.
    EXPECT_EQ(files, (std::vector<SignedFile>{
                         file("Contents/Frameworks/Lib.framework/Versions/A/Lib", 0755),
                         file("Contents/Info.plist", 0644),
                         file("Contents/MacOS/Quillmere", 0755),
                         file("Contents/Resources/notes.txt", 0644),
                         file("Contents/Resources/palette.dat", 0644),
                     }));
}

struct RefusalCase {
    const char* name;
    // The signature's bytes, changed.
    QByteArray (*change)(QByteArray signature);
    // True picks the sandbox's other public key, so that even untouched bytes must be refused.
    bool otherKey;
    const char* refusal;
};

class SignedFilesRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SignedFilesRefusals, SayWhy) {
    const RefusalCase& c = GetParam();
    const BundleSandbox sandbox;
    const QByteArray signature = c.change(readFile(sandbox.signatureFile()));
    const PublicKey key =
        PublicKey::load(c.otherKey ? sandbox.otherPublicKey() : sandbox.trustedPublicKey());
    try {
        signedFilesOf(signature, key);
        // FAIL returns from the test body without throwing, so the handler below does not run for
        // it.
        FAIL() << "accepted, yet should be refused: " << c.refusal;
    } catch (const SignatureError& error) {
        EXPECT_THAT(error.text().toStdString(), HasSubstr(c.refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedFilesRefusals,
    ::testing::Values(RefusalCase{"anotherSigner", [](QByteArray signature) { return signature; },
                                  true, "signed by another signer"},
                      RefusalCase{"listedModeChanged",
                                  [](QByteArray signature) {
                                      // The new mode has the same length and the JSON stays well
                                      // formed, so it is left to the signature check to object.
                                      return signature.replace("\"mode\":\"0755\"",
                                                               "\"mode\":\"0700\"");
                                  },
                                  false, "bad signature"},
                      RefusalCase{"listedDigestChanged",
                                  [](QByteArray signature) {
                                      const QByteArray digest = QByteArray::fromStdString(
                                          sha256Hex(QByteArray(4096, 'p')));
                                      // A SHA-256 in hex has 64 characters, hence 64 zeros. Were
                                      // no file made of 4096 'p' bytes, nothing would be replaced
                                      // and the case would fail as accepted.
                                      return signature.replace(digest, QByteArray(64, '0'));
                                  },
                                  false, "bad signature"},
                      RefusalCase{"notJson", [](QByteArray) { return QByteArray("{\"format\""); },
                                  false, "malformed signature manifest"},
                      RefusalCase{"tooLarge",
                                  [](QByteArray signature) {
                                      // JSON allows trailing spaces, so size is the only thing
                                      // wrong here: the original length is what takes the total
                                      // past the limit.
                                      return signature + QByteArray(maxSignatureFileSize, ' ');
                                  },
                                  false, "the signature is larger than 8388608 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::codesign::test
