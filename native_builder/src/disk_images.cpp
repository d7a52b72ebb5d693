#include "disk_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "file_descriptor.h"
#include "file_tree.h"
#include "image_extraction.h"
#include "native_failure.h"

namespace qm::native {

namespace {

std::mutex mountPointsMutex;
std::set<std::string> attachedMountPoints;
std::set<std::string> detachedMountPoints;

std::string temporaryFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : folder.string();
}

// A fresh folder only the running user can enter.
std::string makeMountPoint() {
    std::string pattern = temporaryFolder() + "/qm-image-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw NativeFailure("no mount point could be created in " + temporaryFolder() + ": " +
                            errnoText(errno));
    }
    return pattern;
}

void extractIntoNewMountPoint(int imageFd, const std::string& mountPoint) {
    try {
        extractImage(imageFd, mountPoint);
    } catch (...) {
        removeTreeQuietly(mountPoint);
        throw;
    }
}

}  // namespace

std::string attachImage(const std::string& imagePath) {
    const std::string context = "Could not attach the image " + imagePath + ": ";
    if (imagePath.empty()) {
        throw NativeFailure("Could not attach an image: the image path is empty");
    }
    const FileDescriptor image(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (image.get() < 0) {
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
        mountPoint = makeMountPoint();
        extractIntoNewMountPoint(image.get(), mountPoint);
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
    try {
        removeTree(mountPoint);
    } catch (const NativeFailure& failure) {
        // Stays attached, so that detaching can be tried again.
        throw NativeFailure("Could not detach " + mountPoint + ": " + failure.what());
    }
    attachedMountPoints.erase(mountPoint);
    detachedMountPoints.insert(mountPoint);
}

}  // namespace qm::native
