// Installing a signed bundle into the applications folder as one durable transaction, shared by
// the installer's own route and the administrator helper.
//
// Contract
// - installSignedBundle copies the signed source bundle into a fresh staging folder inside the
//   applications folder (same file system), verifying it by construction as it is written (see
//   codesign/signed_copy.h), lets the caller check the staged copy, flushes it to the disk, then
//   puts it in place of the installed bundle in one step and flushes that step too. At every
//   instant the applications folder holds the complete old bundle or the complete new one, and
//   what the swap publishes is on the disk before anything else happens.
// - Everything goes through descriptors created here: renaming or replacing folders in the
//   applications folder between two steps does not change what is copied, swapped or deleted.
// - The replaced bundle is not deleted: it is left in the returned staging folder, for the
//   caller to remove once the user no longer waits (remove()); a folder that is never removed is
//   a leftover that removeStagingLeftovers removes on the next run.
// - Any failure before the swap leaves the installed bundle as it was and removes the staging
//   folder. Errors are TransactionError texts naming the step and the reason.
#pragma once

#include <sys/types.h>

#include <QString>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "codesign/public_key.h"
#include "codesign/signed_copy.h"
#include "install_transaction/detached_removal.h"
#include "install_transaction/disk_sync.h"

namespace qm::transaction {

inline constexpr const char* bundleName = "Quillmere.app";
// The name every staging folder in the applications folder starts with.
inline constexpr const char* stagingPrefix = ".Quillmere.app.qm-staging-";

// A folder made for one installation inside the applications folder, private to the running
// user (0700) and reached through its descriptor only. It is held (an exclusive flock on its
// descriptor) for as long as it lives, which tells every other run that it is in use; a folder
// nobody holds is a leftover. Destroying it removes it with everything inside, quietly.
class StagingFolder {
public:
    // Creates a fresh folder in the folder applicationsFd. Throws TransactionError.
    StagingFolder(int applicationsFd, const std::string& applicationsPath);
    ~StagingFolder();
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    int fd() const { return _folder.get(); }
    // The applications folder it was made in.
    int applicationsFd() const { return _applications.get(); }
    const std::string& shownPath() const { return _shownPath; }

    // Removes everything inside, then the folder itself, found again in the applications folder
    // by its identity (it may have been renamed). Throws TransactionError.
    void remove();

    // Hands the folder to a process of its own that removes it (see detached_removal.h) and
    // holds it until then; this object no longer owns it. Throws TransactionError when that
    // process cannot be started, and then still owns the folder.
    DetachedRemoval removeDetached();

    // Starts disk.flushStagedTree of the folder on a thread of its own, so that the staged tree
    // can be checked while the disk works; publishStaged then waits for that flush instead of
    // flushing again, and fails as that flush failed. Nothing may be written into the folder
    // after this. Removing the folder, or destroying this object, waits for the flush first.
    void startFlush(DiskSync& disk);
    bool flushStarted() const { return _flush.valid(); }
    // Waits for the flush that startFlush started; throws its TransactionError.
    void awaitFlush();

    // Takes over the staging folder `name` that an interrupted run left in the folder
    // applicationsFd, for its files to be reused: only the running user's own, with a staging
    // folder's mode, still there and held by no run; nothing otherwise. It is then held and
    // removed as a folder made here.
    static std::optional<StagingFolder> takeLeftover(int applicationsFd,
                                                     const std::string& applicationsPath,
                                                     const std::string& name);

private:
    StagingFolder() = default;

    UniqueFd _applications;
    UniqueFd _folder;
    dev_t _device = 0;
    ino_t _inode = 0;
    std::string _shownPath;
    std::future<void> _flush;
};

struct InstallOptions {
    DiskSync* disk = &systemDiskSync();
    // Around the reads of the source (see CopyHooks); nullptr: read with the process's identity.
    codesign::CopyHooks* sourceHooks = nullptr;
    // Called with the staged bundle's folder before anything is swapped, and flushed unless a
    // flush was started (StagingFolder::startFlush); throws to refuse the installation.
    std::function<void(int stagedBundleFd)> checkStaged;
};

struct Installed {
    // Holds the replaced bundle under bundleName, or nothing when none was installed.
    StagingFolder staging;
    bool replacedOld = false;
};

// Installs the bundle `source`, signed by trustedKey, as applicationsFd/Quillmere.app.
Installed installSignedBundle(int applicationsFd, const std::string& applicationsPath,
                              const QString& source, const codesign::PublicKey& trustedKey,
                              const InstallOptions& options = {});

// The one pass of the in-process route: verifies the bundle `source` as
// codesign::copyVerifiedBundle does while copying it into staging as bundleName, each file's
// write-back started as soon as it is written. Throws codesign::SignatureError for a refused
// bundle and codesign::CopyWriteError for a copy that could not be written; what was written
// stays in staging for its owner to remove.
void stageVerifiedBundle(const StagingFolder& staging, const QString& source,
                         const codesign::PublicKey& trustedKey, DiskSync& disk = systemDiskSync());

// What installSignedBundle does once the bundle is staged: checks (options.checkStaged),
// flushes, swaps the staged bundle in and flushes the swap. Any failure before the swap removes
// the staging folder and leaves the installed bundle as it was.
Installed publishStaged(int applicationsFd, StagingFolder staging,
                        const InstallOptions& options = {});

// A fresh staging folder in the applications folder applicationsPath, once this user's leftovers
// there are removed; nothing when that folder cannot be opened or the user may not make one in it
// (the route that installs there then meets the reason again and reports it).
std::optional<StagingFolder> stagingFolderIfAllowed(const std::string& applicationsPath);

// A fresh staging folder in the applications folder, and the leftover of an interrupted run
// that holds a bundle folder, taken over for its files to be reused (the newest, when there are
// several); every other leftover of the user's is removed. Nothing when the fresh folder cannot
// be made, as stagingFolderIfAllowed.
struct StagingWithLeftover {
    StagingFolder staging;
    std::optional<StagingFolder> leftover;
};
std::optional<StagingWithLeftover> stagingFolderKeepingLeftover(
    const std::string& applicationsPath);

// Removes every staging folder of the running user (root's own, for root) in the applications
// folder that no run holds; nothing else, never another user's, never a folder named like one
// whose mode is not exactly 0700 (the mode a staging folder is made with), and never what a
// symlink named like one points to.
void removeStagingLeftovers(int applicationsFd, const std::string& applicationsPath);

}  // namespace qm::transaction
