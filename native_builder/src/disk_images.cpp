#include "disk_images.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/unique_fd.h"
#include "base/user_temp_folder.h"
#include "file_tree.h"
#include "image_extraction.h"
#include "install_transaction/detached_removal.h"
#include "native_failure.h"

namespace qm::native {

namespace {

std::mutex mountPointsMutex;
std::set<std::string> attachedMountPoints;
std::set<std::string> detachedMountPoints;
// Every mount point in use holds an exclusive lock on its folder for as long as it is attached
// (the kernel drops it when the process dies), so a folder nobody holds is a leftover.
std::map<std::string, UniqueFd> mountPointLocks;

const std::string mountPointPrefix = "qm-image-";
// A detached mount point's name while its files are deleted; still a leftover when unheld.
const std::string detachedSuffix = "-detached";
// How long a detach waits for its files to be deleted: a small image is gone by then.
constexpr std::chrono::milliseconds detachWait(150);

// The user's temporary folder with room for what an image of imageSize bytes extracts, chosen
// before anything is written (a memory file system first, as a real mount writes nothing to the
// disk).
std::string temporaryFolderFor(int64_t imageSize) {
    try {
        return temp_folder::userTemporaryFolderFor(static_cast<std::uint64_t>(imageSize),
                                                   temp_folder::TemporaryUse::MountPoint);
    } catch (const temp_folder::TemporaryFolderError& error) {
        throw NativeFailure(error.what());
    }
}

// Removes the mount points that an interrupted run of this user left behind. The caller holds
// mountPointsMutex; mount points of this process or of another running one stay.
void removeStaleMountPoints(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if (!entry.path().filename().string().starts_with(mountPointPrefix) ||
            mountPointLocks.contains(path)) {
            continue;
        }
        const UniqueFd candidate(
            ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (candidate.valid() && ::fstat(candidate.get(), &status) == 0 &&
            status.st_uid == ::geteuid() && ::flock(candidate.get(), LOCK_EX | LOCK_NB) == 0) {
            removeTreeQuietly(path);
        }
    }
}

// A fresh folder only the running user can enter, locked as in use, with room for the image's
// files.
std::string makeMountPoint(int64_t imageSize) {
    std::lock_guard lock(mountPointsMutex);
    // An interrupted run may have left its mount point in any of the folders, and its files take
    // room from the one chosen now.
    for (const std::string& folder : temp_folder::existingUserTemporaryFolders()) {
        removeStaleMountPoints(folder);
    }
    const std::string folder = temporaryFolderFor(imageSize);
    std::string pattern = folder + "/" + mountPointPrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw NativeFailure("no mount point could be created in " + folder + ": " +
                            errnoText(errno));
    }
    UniqueFd mountPoint(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!mountPoint.valid() || ::flock(mountPoint.get(), LOCK_EX | LOCK_NB) != 0) {
        const std::string reason = errnoText(errno);
        mountPoint.reset();
        ::rmdir(pattern.c_str());
        throw NativeFailure("the mount point " + pattern + " could not be locked: " + reason);
    }
    mountPointLocks[pattern] = std::move(mountPoint);
    return pattern;
}

void unlockMountPoint(const std::string& mountPoint) {
    mountPointLocks.erase(mountPoint);
}

void extractIntoNewMountPoint(int imageFd, int64_t imageSize, const std::string& mountPoint) {
    try {
        extractImage(imageFd, imageSize, mountPoint);
    } catch (...) {
        removeTreeQuietly(mountPoint);
        std::lock_guard lock(mountPointsMutex);
        unlockMountPoint(mountPoint);
        throw;
    }
}

}  // namespace

std::string attachImage(const std::string& imagePath) {
    const std::string context = "Could not attach the image " + imagePath + ": ";
    if (imagePath.empty()) {
        throw NativeFailure("Could not attach an image: the image path is empty");
    }
    const UniqueFd image(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!image.valid()) {
        throw NativeFailure(context + errnoText(errno));
    }
    std::string mountPoint;
    try {
        struct stat status {};
        if (::fstat(image.get(), &status) != 0) {
            throw NativeFailure(errnoText(errno));
        }
        if (!S_ISREG(status.st_mode)) {
            throw NativeFailure("it is not a regular file");
        }
        if (status.st_size == 0) {
            throw NativeFailure("the file is empty");
        }
        mountPoint = makeMountPoint(status.st_size);
        extractIntoNewMountPoint(image.get(), status.st_size, mountPoint);
    } catch (const NativeFailure& failure) {
        throw NativeFailure(context + failure.what());
    }
    std::lock_guard lock(mountPointsMutex);
    attachedMountPoints.insert(mountPoint);
    detachedMountPoints.erase(mountPoint);
    return mountPoint;
}

void detachImage(const std::string& mountPoint, bool /*force*/) {
    std::lock_guard lock(mountPointsMutex);
    if (!attachedMountPoints.contains(mountPoint)) {
        throw NativeFailure("Could not detach " + mountPoint +
                            (detachedMountPoints.contains(mountPoint)
                                 ? ": it has already been detached"
                                 : ": it is not a mount point attached by this process"));
    }
    // The mount point goes at once, by a rename; its files are deleted by a process of their own
    // (which holds the lock until it is done), waited for only briefly, since an image holds
    // thousands of files. What a cut removal leaves is a leftover for the next attach.
    const std::string detached = mountPoint + detachedSuffix;
    if (::rename(mountPoint.c_str(), detached.c_str()) != 0) {
        // Stays attached, so that detaching can be tried again.
        throw NativeFailure("Could not detach " + mountPoint + ": " + errnoText(errno));
    }
    std::optional<std::string> outcome;
    try {
        const std::string folder = mountPoint.substr(0, mountPoint.rfind('/'));
        const UniqueFd parent(
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent.valid()) {
            throw NativeFailure("Could not open " + folder + ": " + errnoText(errno));
        }
        transaction::DetachedRemoval removal = transaction::DetachedRemoval::start(
            parent.get(), detached.substr(detached.rfind('/') + 1),
            mountPointLocks.at(mountPoint).get(), detached);
        outcome = removal.outcome(detachWait);
    } catch (const std::exception& failure) {
        outcome = failure.what();
    }
    attachedMountPoints.erase(mountPoint);
    detachedMountPoints.insert(mountPoint);
    unlockMountPoint(mountPoint);
    if (outcome && !outcome->empty()) {
        throw NativeFailure("Could not detach " + mountPoint + ": " + *outcome);
    }
}

}  // namespace qm::native
