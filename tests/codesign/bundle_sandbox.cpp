/*
 * Builds the signed starting state that tests then change. The constructor makes the keys first,
 * since signing reads the trusted private key, and fills each folder before signing it, so that
 * later changes show against the signature. Everything lies below one QTemporaryDir, which removes
 * the tree along with the sandbox.
 */
#include "bundle_sandbox.h"

#include <stdexcept>

#include "codesign/codesign.h"

namespace qm::codesign::test {

// Parents come before their contents because makeDir creates a single level and throws on an
// existing folder, so `bundle` must be a new path.
void makeSampleBundle(const QString& bundle) {
    makeDir(bundle);
    makeDir(bundle + QStringLiteral("/Contents"));
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), "<plist><dict/></plist>\n");
    makeDir(bundle + QStringLiteral("/Contents/MacOS"));
    writeFile(bundle + QStringLiteral("/Contents/MacOS/Quillmere"), "#!/bin/sh\nexit 0\n", 0755);
    makeDir(bundle + QStringLiteral("/Contents/Resources"));
    writeFile(bundle + QStringLiteral("/Contents/Resources/palette.dat"), QByteArray(4096, 'p'));
    writeFile(bundle + QStringLiteral("/Contents/Resources/notes.txt"), "notes\n");
    makeSymlink(QStringLiteral("palette.dat"),
                bundle + QStringLiteral("/Contents/Resources/Current"));
    makeDir(bundle + QStringLiteral("/Contents/Resources/Empty"));
    const QString framework = bundle + QStringLiteral("/Contents/Frameworks/Lib.framework");
    makeDir(bundle + QStringLiteral("/Contents/Frameworks"));
    makeDir(framework);
    makeDir(framework + QStringLiteral("/Versions"));
    makeDir(framework + QStringLiteral("/Versions/A"));
    writeFile(framework + QStringLiteral("/Versions/A/Lib"), "library", 0755);
    makeSymlink(QStringLiteral("A"), framework + QStringLiteral("/Versions/Current"));
    // Resolves in two hops: Lib to Versions/Current/Lib, then Current to A, ending at
    // Versions/A/Lib.
    makeSymlink(QStringLiteral("Versions/Current/Lib"), framework + QStringLiteral("/Lib"));
}

BundleSandbox::BundleSandbox() {
    // QTemporaryDir does not throw on failure: path() would be empty and the files below would go
    // to the file system's root.
    if (!_dir.isValid()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    generateKeyPair(trustedPrivateKey(), trustedPublicKey());
    generateKeyPair(otherPrivateKey(), otherPublicKey());
    makeDir(installerDir());
    writeFile(installerDir() + QStringLiteral("/Quillmere Installer"), "installer", 0755);
    writeFile(installerDir() + QStringLiteral("/qm-open"), "launcher", 0755);
    signBundle(installerDir(), trustedPrivateKey());
    makeSampleBundle(bundle());
    signBundle(bundle(), trustedPrivateKey());
}

// Loads both keys on every call, even for a text without placeholders.
QString BundleSandbox::expand(QString text) const {
    return text
        .replace(QStringLiteral("{trusted}"), PublicKey::load(trustedPublicKey()).fingerprint())
        .replace(QStringLiteral("{other}"), PublicKey::load(otherPublicKey()).fingerprint());
}

}  // namespace qm::codesign::test
