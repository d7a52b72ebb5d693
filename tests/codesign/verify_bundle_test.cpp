// Verification against the installer's own signer, and signing, over one table of bundles:
// each row changes a signed sandbox and names the texts its refusal must contain.
#include <gmock/gmock.h>

#include <QFile>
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

// Runs two tables of bundle changes, one through verifyAgainstInstaller and one through
// signBundle. A row pairs a function that changes a fresh BundleSandbox with the texts the
// resulting SignatureError must contain, so a new case needs only a new row. In the verification
// table an empty list of texts means the bundle must be accepted; the signing table holds refusals
// only. The signing test also checks that a refusal leaves an existing signature file untouched.
struct VerificationCase {
    const char* name;
    BundleChange change;
    // Texts the refusal names; none for a bundle that must be accepted.
    std::vector<const char*> reasons;
};

// Where rows share a first text, a second one tells the causes apart: both SymlinkClimbingOut and
// SymlinkAbsolute name Contents/Resources/escape, but one must say "climbs above the bundle
// folder" and the other "absolute target". Words in braces, such as {trusted}, are filled in by
// the sandbox when the test runs.
const VerificationCase verificationCases[] = {
    {"Valid", leaveUnchanged, {}},
    {"StoredEntriesInAnotherOrder", reverseStoredEntries, {}},
    {"NamesThatNeedEscaping", addFilesWithUnusualNames, {}},
    {"Unsigned", removeSignature, {"no signature"}},
    {"FileAltered", alterFile, {"changed entry Contents/Resources/palette.dat", "contents differ"}},
    {"FileAdded", addFile, {"added entry Contents/Resources/extra.txt"}},
    {"FileRemoved", removeFile, {"removed entry Contents/Resources/notes.txt"}},
    {"ExecutableBitCleared",
     clearExecutableBit,
     {"changed permission bits of Contents/MacOS/Quillmere", "signed 0755, now 0644"}},
    {"FileReplacedBySymlink",
     replaceFileBySymlink,
     {"changed kind of Contents/Resources/notes.txt", "signed as a file, now a symlink"}},
    {"SymlinkRetargeted",
     retargetSymlink,
     {"changed entry Contents/Resources/Current", "symlink target \"notes.txt\""}},
    {"SymlinkClimbingOut",
     addSymlinkClimbingOut,
     {"symlink leaves the bundle: Contents/Resources/escape", "climbs above the bundle folder"}},
    {"SymlinkAbsolute",
     addAbsoluteSymlink,
     {"symlink leaves the bundle: Contents/Resources/escape", "absolute target"}},
    {"SymlinkOutThroughAnotherSymlink",
     addSymlinkOutThroughSymlink,
     {"symlink leaves the bundle: Contents/Resources/escape"}},
    {"SymlinkLoop", addSymlinkLoop, {"symlink leaves the bundle", "too many levels of symlinks"}},
    {"SignedByAnotherKey",
     resignWithOtherKey,
     {"signed by another signer", "signer is {other}", "trusted signer is {trusted}"}},
    {"InstallerUnsigned",
     removeInstallerSignature,
     {"the installer itself is not signed, so it trusts no signer", "no signature"}},
    {"InstallerAltered",
     alterInstaller,
     {"the installer itself is not signed", "changed entry Quillmere Installer"}},
    {"Fifo", addFifo, {"unsupported file kind: Contents/Resources/pipe is a FIFO"}},
    {"Socket", addSocket, {"unsupported file kind: Contents/Resources/sock is a socket"}},
    {"SetuidBit", setSetuidBit, {"setuid bit set on Contents/MacOS/Quillmere"}},
    {"SetgidBitOnFolder", setSetgidBitOnFolder, {"setgid bit set on Contents/Resources"}},
    {"GroupWritableFile",
     makeFileGroupWritable,
     {"group-writable: Contents/Resources/palette.dat"}},
    {"FolderWritableByOthers", makeFolderWritableByOthers, {"writable by others: Contents/MacOS"}},
    {"HardLinkedFile",
     hardLinkFileOutside,
     {"Contents/Resources/palette.dat has more than one hard link"}},
    {"ExtraFileInCodeSignature",
     addFileToCodeSignature,
     {"extra content in Contents/_CodeSignature/: CodeResources"}},
    {"ManifestTampered", alterFileAndItsManifestHash, {"bad signature"}},
    {"StoredListEditedOnly",
     alterStoredModeOnly,
     {"stored manifest was altered after signing", "Contents/MacOS/Quillmere"}},
    {"AbsolutePathInManifest",
     putAbsolutePathInManifest,
     {"absolute path in the manifest: /etc/notes.txt"}},
    {"DotDotPathInManifest",
     putDotDotPathInManifest,
     {"path with a \"..\" component in the manifest: Contents/../../notes.txt"}},
    {"ManifestTooLarge", growManifestPastLimit, {"signature.json is too large"}},
    {"ManifestIsSymlink", replaceManifestBySymlink, {"signature.json is not a regular file"}},
    {"BundleIsSymlink", replaceBundleBySymlink, {"the bundle path is a symlink"}},
    {"NameNotUtf8", addNonUtf8Name, {"is not valid UTF-8"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const VerificationCase& row, std::ostream* out) {
    *out << row.name;
}

class VerifyAgainstInstaller : public ::testing::TestWithParam<VerificationCase> {};

TEST_P(VerifyAgainstInstaller, AcceptsOnlyAnUnchangedBundleOfTheInstallersSigner) {
    // Each row gets its own sandbox, so a change cannot leak into the next row.
    BundleSandbox sandbox;
    GetParam().change(sandbox);
    // Stays empty when nothing is thrown. A bundle wrongly accepted therefore fails at the prefix
    // check below, without a separate FAIL.
    std::string refusal;
    try {
        verifyAgainstInstaller(sandbox.bundle(), sandbox.installerDir(), std::nullopt);
    } catch (const SignatureError& error) {
        refusal = error.what();
    }
    // Comparing with "" rather than only checking for emptiness puts the unexpected refusal text
    // into the failure message.
    if (GetParam().reasons.empty()) {
        EXPECT_EQ(refusal, "");
        return;
    }
    // The prefix names the bundle for every refused row, even where the cause lies in the
    // installer.
    EXPECT_THAT(refusal, StartsWith(QStringLiteral("Code signature of \"%1\" refused: ")
                                        .arg(sandbox.bundle())
                                        .toStdString()));
    for (const char* reason : GetParam().reasons) {
        // Each text is looked for on its own, so their order in the refusal does not matter. The
        // expansion must come first, or "signer is {trusted}" would be searched for literally.
        EXPECT_THAT(refusal, HasSubstr(sandbox.expand(QString::fromUtf8(reason)).toStdString()));
    }
}

// The row name becomes the end of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Bundles, VerifyAgainstInstaller, ::testing::ValuesIn(verificationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What may never be signed is refused when signing too, not only later when verifying.
struct SigningCase {
    const char* name;
    BundleChange change;
    // Must not be null, since HasSubstr builds a string from it.
    const char* reason;
};

// These changes break a rule by themselves, with no earlier signature to compare against. A merely
// altered or added file is not listed, because signing describes the tree as it finds it.
const SigningCase signingCases[] = {
    {"Fifo", addFifo, "Contents/Resources/pipe is a FIFO"},
    {"Socket", addSocket, "Contents/Resources/sock is a socket"},
    {"SetuidBit", setSetuidBit, "setuid bit set on Contents/MacOS/Quillmere"},
    {"SetgidBitOnFolder", setSetgidBitOnFolder, "setgid bit set on Contents/Resources"},
    {"GroupWritableFile", makeFileGroupWritable, "group-writable: Contents/Resources/palette.dat"},
    {"FolderWritableByOthers", makeFolderWritableByOthers, "writable by others: Contents/MacOS"},
    {"HardLinkedFile", hardLinkFileOutside, "palette.dat has more than one hard link"},
    {"SymlinkClimbingOut", addSymlinkClimbingOut, "symlink leaves the bundle"},
    {"SymlinkAbsolute", addAbsoluteSymlink, "symlink leaves the bundle"},
    {"SymlinkOutThroughAnotherSymlink", addSymlinkOutThroughSymlink, "symlink leaves the bundle"},
    {"ExtraFileInCodeSignature", addFileToCodeSignature,
     "extra content in Contents/_CodeSignature/"},
    {"BundleIsSymlink", replaceBundleBySymlink, "the bundle path is a symlink"},
    {"NameNotUtf8", addNonUtf8Name, "is not valid UTF-8"},
};

void PrintTo(const SigningCase& row, std::ostream* out) {
    *out << row.name;
}

class SignBundle : public ::testing::TestWithParam<SigningCase> {};

TEST_P(SignBundle, RefusesWhatCouldNeverVerify) {
    BundleSandbox sandbox;
    GetParam().change(sandbox);
    // Read after the change and before signing, so that it holds what the signer finds. A missing
    // file gives an empty array, which turns off the comparison at the end.
    const QByteArray signatureBefore =
        QFile::exists(sandbox.signatureFile()) ? readFile(sandbox.signatureFile()) : QByteArray();
    try {
        signBundle(sandbox.bundle(), sandbox.trustedPrivateKey());
        // FAIL leaves the test here, so the old signature is compared only after a refusal.
        FAIL() << "signing was not refused";
    } catch (const SignatureError& error) {
        // The prefix differs from the one used in verification, so a signing failure cannot read
        // as a failed check of a signature.
        EXPECT_THAT(
            error.what(),
            StartsWith(QStringLiteral("Cannot sign \"%1\": ").arg(sandbox.bundle()).toStdString()));
        EXPECT_THAT(error.what(), HasSubstr(GetParam().reason));
    }
    // A refused signing leaves the earlier signature as it was.
    if (!signatureBefore.isEmpty()) {
        // Fails if the signer truncates or rewrites the file before its last check has passed.
        EXPECT_EQ(readFile(sandbox.signatureFile()), signatureBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, SignBundle, ::testing::ValuesIn(signingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::codesign::test
