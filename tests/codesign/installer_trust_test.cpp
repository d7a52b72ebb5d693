// Whom the installer trusts: with an anchor (the key compiled into a release build), exactly that
// key, and only while its own folder is signed by it; without one (development and tests), the
// key that signed its own folder.
#include <gmock/gmock.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bundle_changes.h"
#include "bundle_sandbox.h"
#include "codesign/codesign.h"

namespace qm::codesign::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

enum class Key { Trusted, Other };

struct TrustCase {
    const char* name;
    BundleChange installerChange;  // done to the installer's folder, signed by the trusted key
    std::optional<Key> anchor;
    std::optional<Key> trusted;  // the answer; nothing when the installer trusts no one
    // Texts the refusal names, "{installer}" standing for the installer's folder.
    std::vector<const char*> reasons;
};

const TrustCase trustCases[] = {
    {"NoAnchorTrustsTheFoldersSigner", leaveUnchanged, std::nullopt, Key::Trusted, {}},
    // The rule of development builds: whoever signs the folder is trusted.
    {"NoAnchorTrustsWhoeverResignedTheFolder",
     resignInstallerWithOtherKey,
     std::nullopt,
     Key::Other,
     {}},
    {"AnchorThatSignedTheFolder", leaveUnchanged, Key::Trusted, Key::Trusted, {}},
    {"AnchorWithTheFolderResignedByAnotherKey",
     resignInstallerWithOtherKey,
     Key::Trusted,
     std::nullopt,
     {"the installer itself (\"{installer}\") is signed by {other}, not by the trusted signer "
      "{trusted} this installer was built with, so it trusts no signer"}},
    {"AnchorThatDidNotSignTheFolder",
     leaveUnchanged,
     Key::Other,
     std::nullopt,
     {"is signed by {trusted}, not by the trusted signer {other} this installer was built with"}},
    {"AnchorWithAnUnsignedFolder",
     removeInstallerSignature,
     Key::Trusted,
     std::nullopt,
     {"the installer itself is not signed by the trusted signer {trusted} it was built with",
      "its folder \"{installer}\": no signature"}},
    {"AnchorWithAnAlteredFolder",
     alterInstaller,
     Key::Trusted,
     std::nullopt,
     {"not signed by the trusted signer {trusted}", "changed entry Quillmere Installer"}},
};

void PrintTo(const TrustCase& row, std::ostream* out) {
    *out << row.name;
}

PublicKey keyOf(const BundleSandbox& sandbox, Key key) {
    return PublicKey::load(key == Key::Trusted ? sandbox.trustedPublicKey()
                                               : sandbox.otherPublicKey());
}

std::string expand(const BundleSandbox& sandbox, const char* text) {
    return sandbox.expand(QString::fromUtf8(text))
        .replace(QStringLiteral("{installer}"), sandbox.installerDir())
        .toStdString();
}

class TrustedSigner : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustedSigner, IsTheAnchorOnlyWhileItSignsTheInstallerElseTheFoldersSigner) {
    BundleSandbox sandbox;
    const TrustCase& c = GetParam();
    c.installerChange(sandbox);
    std::optional<PublicKey> anchor;
    if (c.anchor) {
        anchor = keyOf(sandbox, *c.anchor);
    }
    try {
        const PublicKey trusted = trustedSigner(sandbox.installerDir(), anchor);
        ASSERT_TRUE(c.trusted) << "trusted " << trusted.fingerprint().toStdString();
        EXPECT_EQ(trusted, keyOf(sandbox, *c.trusted));
    } catch (const SignatureError& error) {
        ASSERT_FALSE(c.trusted) << error.what();
        for (const char* reason : c.reasons) {
            EXPECT_THAT(error.what(), HasSubstr(expand(sandbox, reason)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Installers, TrustedSigner, ::testing::ValuesIn(trustCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The attack the anchor stops: the installer's folder and a bundle both re-signed with a key of
// the attacker's. Without an anchor both verify; with one, the bundle is refused.
TEST(VerifyAgainstInstallerWithAnAnchor, RefusesABundleOfTheKeyThatResignedTheInstaller) {
    BundleSandbox sandbox;
    resignWithOtherKey(sandbox);
    resignInstallerWithOtherKey(sandbox);
    EXPECT_NO_THROW(verifyAgainstInstaller(sandbox.bundle(), sandbox.installerDir(), std::nullopt));
    try {
        verifyAgainstInstaller(sandbox.bundle(), sandbox.installerDir(),
                               keyOf(sandbox, Key::Trusted));
        FAIL() << "the bundle was accepted";
    } catch (const SignatureError& error) {
        EXPECT_THAT(error.what(), StartsWith(QStringLiteral("Code signature of \"%1\" refused: ")
                                                 .arg(sandbox.bundle())
                                                 .toStdString()));
        EXPECT_THAT(error.what(),
                    HasSubstr(expand(sandbox,
                                     "is signed by {other}, not by the trusted signer "
                                     "{trusted} this installer was built with")));
    }
}

TEST(CompiledInSigner, IsNothingForAnEmptyTextAndTheKeyOfAPemText) {
    BundleSandbox sandbox;
    EXPECT_EQ(compiledInSigner(""), std::nullopt);
    const QByteArray pem = readFile(sandbox.trustedPublicKey());
    EXPECT_EQ(compiledInSigner(pem.constData()), keyOf(sandbox, Key::Trusted));
    EXPECT_THROW(
        compiledInSigner("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"),
        SignatureError);
}

}  // namespace
}  // namespace qm::codesign::test
