// Changes applied to a signed sandbox, one per way a bundle can be unfit or tampered with.
#pragma once

#include <ostream>
#include <vector>

#include "bundle_sandbox.h"

namespace qm::codesign::test {

using BundleChange = void (*)(BundleSandbox&);

void leaveUnchanged(BundleSandbox&);
void removeSignature(BundleSandbox&);
void alterFile(BundleSandbox&);
void addFile(BundleSandbox&);
void removeFile(BundleSandbox&);
void clearExecutableBit(BundleSandbox&);
void replaceFileBySymlink(BundleSandbox&);
void retargetSymlink(BundleSandbox&);
void addSymlinkClimbingOut(BundleSandbox&);
void addAbsoluteSymlink(BundleSandbox&);
void addSymlinkOutThroughSymlink(BundleSandbox&);
void addSymlinkLoop(BundleSandbox&);
void resignWithOtherKey(BundleSandbox&);
void resignInstallerWithOtherKey(BundleSandbox&);
void removeInstallerSignature(BundleSandbox&);
void alterInstaller(BundleSandbox&);
void addFifo(BundleSandbox&);
void addSocket(BundleSandbox&);
void setSetuidBit(BundleSandbox&);
void setSetgidBitOnFolder(BundleSandbox&);
void makeFileGroupWritable(BundleSandbox&);
void makeFolderWritableByOthers(BundleSandbox&);
void hardLinkFileOutside(BundleSandbox&);
void addFileToCodeSignature(BundleSandbox&);
void alterFileAndItsManifestHash(BundleSandbox&);
void alterStoredModeOnly(BundleSandbox&);
void reverseStoredEntries(BundleSandbox&);
void putAbsolutePathInManifest(BundleSandbox&);
void putDotDotPathInManifest(BundleSandbox&);
void growManifestPastLimit(BundleSandbox&);
void replaceManifestBySymlink(BundleSandbox&);
void replaceBundleBySymlink(BundleSandbox&);
void addFilesWithUnusualNames(BundleSandbox&);
void addNonUtf8Name(BundleSandbox&);

struct NamedBundleChange {
    const char* name;
    BundleChange change;
};

// Every change above made to the application bundle, unchanged ones first; the changes to the
// installer's own folder are left out.
extern const std::vector<NamedBundleChange> bundleChanges;

void PrintTo(const NamedBundleChange& row, std::ostream* out);

}  // namespace qm::codesign::test
