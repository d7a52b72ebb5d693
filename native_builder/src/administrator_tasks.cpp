/*
 * Hands privileged steps to the helper process as requests, each with the text for its failure,
 * while the write check runs in this process and needs no helper.
 */
#include "administrator_tasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include "helper_channel.h"

namespace qm::native {

const void* obtainAuthorization() {
    return createAuthorization(HelperProcess::start());
}

bool mayWriteInto(const std::string& directory) {
    struct stat status {};
    // stat follows a symlink to its target, and access tests the real user id rather than the
    // effective one.
    return !directory.empty() && ::stat(directory.c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode) && ::access(directory.c_str(), W_OK) == 0;
}

void removeInstallLeftovers(HelperProcess& helper) {
    helper.request({requestClean}, "Could not remove the leftovers of earlier installations");
}

void installWithHelper(HelperProcess& helper, const std::string& source,
                       const std::string& destination) {
    helper.request({requestInstall, source, destination},
                   "Could not install " + source + " to " + destination);
}

}  // namespace qm::native
