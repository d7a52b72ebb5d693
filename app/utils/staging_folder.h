// The folder in which the in-process route assembles a new bundle before swapping it in. It lies
// inside the applications folder, so the swap is a rename on one file system.
//
// Contract
// - StagingFolder(applicationsDir) creates a fresh private folder named
//   ".Quillmere.app.qm-staging-XXXXXX" there; its destructor removes it with everything in it,
//   so a failure at any step leaves no half copy behind.
// - removeStaleStagingFolders removes such folders left by an interrupted run of this user;
//   nothing else in the applications folder is touched.
// - removeTree removes a tree without following symlinks; folders of this user that are not
//   writable (a bundle may ship read-only folders) are opened up first.
#pragma once

#include <QString>

namespace qm {

class StagingFolder {
public:
    explicit StagingFolder(const QString& applicationsDir);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const QString& path() const { return folder; }

private:
    QString folder;
};

void removeStaleStagingFolders(const QString& applicationsDir);

// Throws an InstallerError naming the path and the reason.
void removeTree(const QString& path);

}  // namespace qm
