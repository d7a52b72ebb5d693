#include "administrator_tasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include "file_tree.h"
#include "native_failure.h"
#include "pkexec_command.h"
#include "platform_paths.h"

namespace qm::native {

const void* obtainAuthorization() {
    if (::geteuid() == 0) {
        return createAuthorization(Grant::RunningAsRoot);
    }
    try {
        runWithPkexec({"/bin/true"}, "Could not obtain administrator rights");
    } catch (const AuthorizationCanceled&) {
        throw NativeFailure(authorizationCanceledText);
    }
    return createAuthorization(Grant::Polkit);
}

bool mayWriteInto(const std::string& directory) {
    struct stat status {};
    return !directory.empty() && ::stat(directory.c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode) && ::access(directory.c_str(), W_OK) == 0;
}

void removeInstalledBundle(Grant grant) {
    const std::string bundle = std::string(applicationsFolder()) + "/Quillmere.app";
    const std::string context = "Could not remove the old installation " + bundle;
    if (grant == Grant::RunningAsRoot) {
        try {
            removeTree(bundle);
        } catch (const NativeFailure& failure) {
            throw NativeFailure(context + ": " + failure.what());
        }
        return;
    }
    runWithPkexec({"/bin/rm", "-rf", "--", bundle}, context);
}

void copyWithGrant(Grant grant, const std::string& source, const std::string& destination) {
    if (grant == Grant::RunningAsRoot) {
        copyReplacing(source, destination);
        return;
    }
    if (source.empty() || destination.empty()) {
        throw NativeFailure("Could not copy \"" + source + "\" to \"" + destination +
                            "\": a path is empty");
    }
    // -T: destination is the copy itself, never a folder to copy into, so an existing
    // destination folder cannot end up holding a nested copy.
    runWithPkexec({"/bin/cp", "-a", "-T", "--", source, destination},
                  "Could not copy " + source + " to " + destination);
}

}  // namespace qm::native
