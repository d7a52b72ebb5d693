/*
 * Decides whether a staged bundle may be installed by comparing its build with a floor. The floor
 * is the higher of the installed bundle's build and the recorded one, and the staged build is
 * returned so that the caller can record it.
 */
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

std::optional<std::int64_t> refuseOlderBuild(int stagedBundleFd, int applicationsFolderFd,
                                             std::optional<std::int64_t> recorded) {
    const FileDescriptor installed = openBelow(applicationsFolderFd, "Quillmere.app", O_DIRECTORY);
    const auto asBuild = [](std::optional<qint64> build) {
        return build ? std::optional<std::int64_t>(*build) : std::nullopt;
    };
    // A bundle that cannot be opened counts as having no build, which leaves the record alone as
    // the floor.
    const std::optional<std::int64_t> installedBuild =
        installed.get() >= 0 ? asBuild(bundleBuildAt(installed.get())) : std::nullopt;
    const std::optional<std::int64_t> stagedBuild = asBuild(bundleBuildAt(stagedBundleFd));
    // With 120 recorded and 100 installed the floor is 120: a staged 110 is refused, 120 passes.
    // On a tie the message names the installed build.
    const bool recordIsFloor = recorded && (!installedBuild || *recorded > *installedBuild);
    const std::optional<std::int64_t> floor = recordIsFloor ? recorded : installedBuild;
    if (floor && (!stagedBuild || *stagedBuild < *floor)) {
        throw NativeFailure(
            "the installation helper refuses an older build: the bundle's build is " +
            (stagedBuild ? std::to_string(*stagedBuild) : std::string("unknown")) +
            (recordIsFloor ? ", the highest build installed on this machine is "
                           : ", the installed build is ") +
            std::to_string(*floor));
    }
    return stagedBuild;
}

}  // namespace qm::native
