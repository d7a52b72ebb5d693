// Re-signing attacks on the installation helper. A process of the user who runs the installer
// can re-sign the installer's folder, and any bundle, with a key of its own at any moment; the
// helper installs as root for every user of the machine, so it must install only bundles of the
// signer it trusted when it started: the anchor compiled into it, or (development builds only)
// the signer of its own folder as found at its start. Whoever holds the signing key can still send
// an older, vulnerable build, so the helper also refuses a build older than the installed one. A
// refusal leaves the applications folder exactly as it was.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QString>
#include <filesystem>
#include <map>
#include <optional>

#include "codesign/codesign.h"
#include "support/file_layout.h"
#include "support/native_reply.h"
#include "support/sandbox_installer.h"
#include "support/scratch_folder.h"
#include "support/unprivileged_probe.h"

namespace qm::native::testing {
namespace {

namespace fs = std::filesystem;

using qm::test::ScratchFolder;
using ::testing::HasSubstr;

// Who signs a folder: the development team key, the key compiled into the anchored helper, a key
// the attacking process made, or nobody.
enum class Signer { Team, Anchor, Attacker, Nobody };

struct ResignAttack {
    const char* name;
    HelperBuild helper;
    Signer folderAtStart;                    // the helper's folder when the helper starts
    std::optional<Signer> folderResignedBy;  // after the start, before the request
    Signer bundleSigner;                     // of the bundle sent to the helper
    // Part of the refusal, "{team}", "{anchor}" and "{attacker}" standing for the keys'
    // fingerprints, "{folder}" for the helper's folder; nullptr when the bundle must be installed.
    const char* refusal;
    // CFBundleVersion of the installed bundle and of the one sent; nullptr: none in either.
    const char* installedBuild = nullptr;
    const char* sentBuild = nullptr;

    friend void PrintTo(const ResignAttack& c, std::ostream* out) { *out << c.name; }
};

const ResignAttack resignAttacks[] = {
    {"DevelopmentHelperFolderResignedAfterItStarted", HelperBuild::Development, Signer::Team,
     Signer::Attacker, Signer::Attacker,
     "signed by another signer: the bundle's signer is {attacker}, the trusted signer is {team}"},
    {"DevelopmentHelperKeepsTheKeyItStartedWith", HelperBuild::Development, Signer::Team,
     Signer::Attacker, Signer::Team, nullptr},
    {"AnchoredHelperInstallsABundleOfItsAnchor", HelperBuild::Anchored, Signer::Anchor,
     std::nullopt, Signer::Anchor, nullptr},
    {"AnchoredHelperRefusesABundleByAnotherKey", HelperBuild::Anchored, Signer::Anchor,
     std::nullopt, Signer::Attacker,
     "the bundle's signer is {attacker}, the trusted signer is {anchor}"},
    {"AnchoredHelperRefusesABundleByTheKeyThatSignedItsFolder", HelperBuild::Anchored,
     Signer::Attacker, std::nullopt, Signer::Attacker,
     "refuses every bundle: the installer itself (\"{folder}\") is signed by {attacker}, not by "
     "the trusted signer {anchor} this installer was built with"},
    {"AnchoredHelperFolderResignedAfterItStarted", HelperBuild::Anchored, Signer::Anchor,
     Signer::Attacker, Signer::Attacker,
     "the bundle's signer is {attacker}, the trusted signer is {anchor}"},
    {"AnchoredHelperInAnUnsignedFolder", HelperBuild::Anchored, Signer::Nobody, std::nullopt,
     Signer::Anchor,
     "refuses every bundle: the installer itself is not signed by the trusted signer {anchor}"},
    {"AnchoredHelperRefusesAnOlderBuildOfItsAnchor", HelperBuild::Anchored, Signer::Anchor,
     std::nullopt, Signer::Anchor, "refuses an older build", "142", "141"},
    {"AnchoredHelperInstallsANewerBuildOfItsAnchor", HelperBuild::Anchored, Signer::Anchor,
     std::nullopt, Signer::Anchor, nullptr, "141", "142"},
};

class HelperTrustTest : public ::testing::TestWithParam<ResignAttack> {
protected:
    void SetUp() override {
        _applications = freshApplicationsFolder();
        _keys[Signer::Team] = makeSigningKey(_scratch.path(), "team");
        _keys[Signer::Attacker] = makeSigningKey(_scratch.path(), "attacker");
        _keys[Signer::Anchor] = anchorKey();
        installFakePkexec(0);
    }

    void sign(const std::string& bundle, Signer signer) {
        if (signer == Signer::Nobody) {
            fs::remove_all(bundle + "/Contents/_CodeSignature");
        } else {
            signBundle(bundle, _keys.at(signer));
        }
    }

    // A signed bundle belonging to nobody, as the mount point of a user's image would hold.
    void writeBundle(const std::string& bundle, const std::string& marker, Signer signer,
                     const char* build) {
        writeSampleBundle(bundle);
        ::chmod((bundle + "/Contents/MacOS").c_str(), 0755);
        writeFile(bundle + "/Contents/Resources/marker", marker, 0644);
        if (build != nullptr) {
            writeFile(bundle + "/Contents/Info.plist",
                      std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                  "<key>CFBundleVersion</key><string>") +
                          build + "</string></dict></plist>\n",
                      0644);
        }
        sign(bundle, signer);
        chownTree(bundle, nobodyId);
    }

    std::string fingerprint(Signer signer) const {
        return codesign::PublicKey::load(QString::fromStdString(_keys.at(signer).publicKey))
            .fingerprint()
            .toStdString();
    }

    std::string expand(std::string text) const {
        const std::map<std::string, std::string> values{
            {"{team}", fingerprint(Signer::Team)},
            {"{anchor}", fingerprint(Signer::Anchor)},
            {"{attacker}", fingerprint(Signer::Attacker)},
            {"{folder}", helperBundle()},
        };
        for (const auto& [placeholder, value] : values) {
            for (size_t at = text.find(placeholder); at != std::string::npos;
                 at = text.find(placeholder)) {
                text.replace(at, placeholder.size(), value);
            }
        }
        return text;
    }

    std::string bundle() const { return _applications + "/Quillmere.app"; }
    std::string source() const { return _scratch / "mount/Quillmere.app"; }

    ScratchFolder _scratch;
    std::string _applications;
    std::map<Signer, SigningKey> _keys;
};

TEST_P(HelperTrustTest, InstallsOnlyBundlesOfTheSignerItTrustedAtItsStart) {
    const ResignAttack& c = GetParam();
    writeBundle(bundle(), "old", Signer::Team, c.installedBuild);
    installHelper(_keys.at(c.folderAtStart == Signer::Nobody ? Signer::Anchor : c.folderAtStart),
                  c.helper);
    sign(helperBundle(), c.folderAtStart);
    const auto before = ownedTreeOf(_applications);

    const NativeReply granted = getAuth();  // the helper starts and decides whom it trusts
    ASSERT_EQ(granted.status, 0) << granted.text;
    if (c.folderResignedBy) {
        sign(helperBundle(), *c.folderResignedBy);
    }
    writeBundle(source(), "new", c.bundleSigner, c.sentBuild);
    const NativeReply reply = elevatedCopy(granted.authorization(), source(), bundle());

    if (c.refusal == nullptr) {
        ASSERT_EQ(reply.status, 0) << reply.text;
        EXPECT_EQ(readFile(bundle() + "/Contents/Resources/marker"), "new");
        return;
    }
    EXPECT_EQ(reply.status, 1);
    EXPECT_THAT(reply.text, HasSubstr(expand(c.refusal)));
    EXPECT_EQ(ownedTreeOf(_applications), before);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HelperTrustTest, ::testing::ValuesIn(resignAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::native::testing
