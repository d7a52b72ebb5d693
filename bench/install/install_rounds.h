// One timed round of each install under comparison, phase by phase, in milliseconds.
//
// - OurInstall: the installer's own install sequence (MountAndInstall) on a downloaded image in the
//   private temporary download folder: attach it through the native library binding (the real
//   stand-in extracts it into a mount point below TMPDIR), check the bundle's signature against
//   the key that signed the installer bundle, copy it into a staging folder (verified as it is
//   written), flush it to the disk and swap it with the previous round's installation, launch with
//   a launcher that records what it was asked to open; then the cleanup: delete the replaced
//   bundle, detach and delete the temporary download folder. The user waits until the launch; a
//   round ends when the sequence asks to quit.
// - ReferenceInstall: the plain tools doing the same work: `bsdtar -x` of the image into a fresh
//   folder, `sha256sum` of every file, `cp -a` of the bundle into a fresh folder.
// Both read the same image file and write below the same work folder (one file system). The
// reference's folders are removed after its round, outside the timing; our installation stays, so
// that the next round replaces it as an update does.
#pragma once

#include <QString>

#include "install_phases.h"

namespace qm::bench {

struct OurRound {
    PhaseTimes phases;     // from the sequence's breadcrumbs (millisecond stamps)
    double waitedMs = 0;   // from the start to the launch: what the user waits for
    double cleanupMs = 0;  // from the launch to the quit request
};

struct ReferenceRound {
    double extractMs = 0;
    double hashMs = 0;
    double copyMs = 0;
    // sync -f of the copy: as durable as ours, which has every file on the disk before the swap.
    double flushMs = 0;
    double unflushedMs() const { return extractMs + hashMs + copyMs; }
    double totalMs() const { return unflushedMs() + flushMs; }
};

// The bundle's name at the image's top level, as the installer expects it.
inline constexpr const char* bundleName = "Quillmere.app";

class OurInstall {
public:
    // The native library must be hooked up already; TMPDIR must name a folder below workDir, on
    // the image's file system (the image is hard-linked into the temporary download folder).
    // installerDir is a bundle signed with the key that signed the image's bundle.
    OurInstall(QString imagePath, QString installerDir, QString workDir);
    // Throws when the sequence failed, reported anything to the crash reporter, did not ask to
    // quit within two minutes or did not launch the installed bundle.
    OurRound run() const;

private:
    QString _imagePath;
    QString _installerDir;
    QString _applicationsDir;
    QString _launcher;
};

class ReferenceInstall {
public:
    ReferenceInstall(QString imagePath, QString workDir);
    ReferenceRound run() const;

private:
    QString _imagePath;
    QString _workDir;
};

}  // namespace qm::bench
