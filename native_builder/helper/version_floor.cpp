#include "version_floor.h"

#include <fcntl.h>

#include <optional>
#include <string>

#include "base/bundle_build.h"
#include "base/open_beneath.h"
#include "base/unique_fd.h"
#include "native_failure.h"

namespace qm::native {

std::optional<std::int64_t> refuseOlderBuild(int stagedBundleFd, int applicationsFolderFd,
                                             std::optional<std::int64_t> recorded) {
    const UniqueFd installed(
        openBeneath(applicationsFolderFd, "Quillmere.app", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto asBuild = [](std::optional<qint64> build) {
        return build ? std::optional<std::int64_t>(*build) : std::nullopt;
    };
    const std::optional<std::int64_t> installedBuild =
        installed.valid() ? asBuild(bundleBuildAt(installed.get())) : std::nullopt;
    const std::optional<std::int64_t> stagedBuild = asBuild(bundleBuildAt(stagedBundleFd));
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
