// One timed round of each install under comparison, phase by phase, in milliseconds.
//
// - OurInstall: what the installer does with a downloaded image: attach it through the native
//   library binding (the real stand-in extracts it into a mount point below TMPDIR), verify the
//   bundle's code signature, copy it with `cp -a` into a fresh folder, detach.
// - ReferenceInstall: the plain tools doing the same work: `bsdtar -x` of the image into a fresh
//   folder, `sha256sum` of every file, `cp -a` of the bundle into a fresh folder.
// Both read the same image file and write below the same work folder (one file system). The
// folders a round leaves behind (the copied bundle, the reference's extraction) are removed after
// the round, outside the timing.
#pragma once

#include <QString>

#include "codesign/public_key.h"

namespace qm::bench {

struct OurRound {
    double attachMs = 0;
    double verifyMs = 0;
    double copyMs = 0;
    double detachMs = 0;
    double totalMs() const { return attachMs + verifyMs + copyMs + detachMs; }
};

struct ReferenceRound {
    double extractMs = 0;
    double hashMs = 0;
    double copyMs = 0;
    double totalMs() const { return extractMs + hashMs + copyMs; }
};

// The bundle's name at the image's top level, as the installer expects it.
inline constexpr const char* bundleName = "Quillmere.app";

class OurInstall {
public:
    // The native library must be hooked up already; TMPDIR must name a folder below workDir.
    OurInstall(QString imagePath, codesign::PublicKey signer, QString workDir);
    OurRound run() const;

private:
    QString imagePath_;
    codesign::PublicKey signer_;
    QString workDir_;
};

class ReferenceInstall {
public:
    ReferenceInstall(QString imagePath, QString workDir);
    ReferenceRound run() const;

private:
    QString imagePath_;
    QString workDir_;
};

}  // namespace qm::bench
