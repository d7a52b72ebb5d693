#include "version_floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/bundle_build.h"
#include "file_descriptor.h"
#include "native_failure.h"

namespace qm::native {

namespace {

FileDescriptor openBelow(int folderFd, const char* name, int flags) {
    return FileDescriptor(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags));
}

}  // namespace

void refuseOlderBuild(int stagedBundleFd, int applicationsFolderFd) {
    const FileDescriptor installed = openBelow(applicationsFolderFd, "Quillmere.app", O_DIRECTORY);
    const std::optional<qint64> installedBuild =
        installed.get() >= 0 ? bundleBuildAt(installed.get()) : std::nullopt;
    if (!installedBuild) {
        return;
    }
    const std::optional<qint64> stagedBuild = bundleBuildAt(stagedBundleFd);
    if (!stagedBuild || *stagedBuild < *installedBuild) {
        throw NativeFailure(
            "the installation helper refuses an older build: the bundle's build is " +
            (stagedBuild ? std::to_string(*stagedBuild) : std::string("unknown")) +
            ", the installed build is " + std::to_string(*installedBuild));
    }
}

}  // namespace qm::native
