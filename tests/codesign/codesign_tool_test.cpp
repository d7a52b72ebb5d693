// The qm-codesign program as fixtures and release scripts call it.
#include <gmock/gmock.h>

#include <QProcess>
#include <QStringList>

#include "bundle_sandbox.h"
#include "codesign/codesign.h"

namespace qm::codesign::test {
namespace {

using ::testing::HasSubstr;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Arguments reach the program one by one without a shell, so a path with spaces stays whole. A
// program that cannot start or runs past 60 seconds is recorded as a failure, but an Outcome still
// comes back, since ASSERT cannot be used in a function that returns a value.
Outcome runTool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(QM_CODESIGN_PROGRAM), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << process.errorString().toStdString();
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

TEST(CodesignTool, MakesKeysSignsAndVerifies) {
    BundleSandbox sandbox;
    const QString privateKey = sandbox.root() + QStringLiteral("/tool.pem");
    const QString publicKey = sandbox.root() + QStringLiteral("/tool.pub");
    // Both paths are new: keygen refuses an existing private key file, as the "File exists" case
    // below shows.
    const Outcome keygen = runTool({QStringLiteral("keygen"), privateKey, publicKey});
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
    const std::string fingerprint = PublicKey::load(publicKey).fingerprint().toStdString();
    EXPECT_THAT(keygen.out, HasSubstr(fingerprint));

    // The sandbox has already signed this bundle with its trusted key, so the verification below
    // passes only if the tool's signature takes the place of that one.
    const Outcome sign = runTool({QStringLiteral("sign"), sandbox.bundle(), privateKey});
    ASSERT_EQ(sign.exitCode, 0) << sign.err;
    const Outcome verify = runTool({QStringLiteral("verify"), sandbox.bundle(), publicKey});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_THAT(verify.out, HasSubstr("valid, signed by " + fingerprint));
    // The library must accept what the program signed, not just the program itself.
    EXPECT_NO_THROW(verifyBundle(sandbox.bundle(), PublicKey::load(publicKey)));

    const Outcome print = runTool({QStringLiteral("fingerprint"), publicKey});
    EXPECT_EQ(print.exitCode, 0);
    // Compares the whole output, so any extra text around the fingerprint fails.
    EXPECT_EQ(print.out, fingerprint + "\n");
}

TEST(CodesignTool, FailsWithAMessageAndANonZeroStatus) {
    BundleSandbox sandbox;
    struct Case {
        QStringList args;
        int exitCode;
        std::string message;
    };
    // Status 2 marks a call that is malformed, with missing arguments or an unknown command;
    // status 1 marks a well-formed call whose work fails.
    const Case cases[] = {
        {{}, 2, "usage: qm-codesign"},
        {{QStringLiteral("sign"), sandbox.bundle()}, 2, "usage: qm-codesign"},
        {{QStringLiteral("frobnicate"), sandbox.bundle()}, 2, "usage: qm-codesign"},
        {{QStringLiteral("verify"), sandbox.bundle(), sandbox.otherPublicKey()},
         1,
         "qm-codesign: Code signature of \"" + sandbox.bundle().toStdString() +
             "\" refused: signed by another signer"},
        {{QStringLiteral("verify"), sandbox.root() + QStringLiteral("/missing.app"),
          sandbox.trustedPublicKey()},
         1,
         "no bundle at this path"},
        {{QStringLiteral("keygen"), sandbox.trustedPrivateKey(),
          sandbox.root() + QStringLiteral("/new.pub")},
         1,
         "File exists"},
        {{QStringLiteral("fingerprint"), sandbox.trustedPrivateKey()},
         1,
         "is not a PEM public key"},
    };
    // Rows share one sandbox and use EXPECT, so one failing row does not hide the next; `call`
    // tells which row it was.
    for (const Case& row : cases) {
        const Outcome outcome = runTool(row.args);
        const std::string call = row.args.join(u' ').toStdString();
        EXPECT_EQ(outcome.exitCode, row.exitCode) << call;
        EXPECT_THAT(outcome.err, HasSubstr(row.message)) << call;
    }
}

}  // namespace
}  // namespace qm::codesign::test
