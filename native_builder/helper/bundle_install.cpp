#include "bundle_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <QString>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "codesign/codesign.h"
#include "file_descriptor.h"
#include "file_tree.h"
#include "native_failure.h"
#include "platform_paths.h"

namespace qm::native {

namespace {

const std::string bundleName = "Quillmere.app";

// Bits a system-wide bundle must never carry: nobody but its owner may change it, and nothing
// in it runs with another identity.
constexpr mode_t forbiddenBits = S_ISUID | S_ISGID | S_IWGRP | S_IWOTH;

void verifyStaged(const std::string& staged, const codesign::PublicKey& trustedKey) {
    try {
        codesign::verifyBundle(QString::fromStdString(staged), trustedKey);
    } catch (const std::exception& error) {
        throw NativeFailure(std::string("the staged copy was refused: ") + error.what());
    }
}

// Puts stagingFd/Quillmere.app in place of applicationsFd/Quillmere.app in one step.
void swapIntoPlace(int stagingFd, int applicationsFd, const std::string& destination) {
    if (::renameat2(stagingFd, bundleName.c_str(), applicationsFd, bundleName.c_str(),
                    RENAME_EXCHANGE) == 0) {
        return;
    }
    if (errno == ENOENT && ::renameat2(stagingFd, bundleName.c_str(), applicationsFd,
                                       bundleName.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    throw NativeFailure("could not put the staged copy in place of " + destination + ": " +
                        errnoText(errno));
}

}  // namespace

void installBundle(const std::string& source, const std::string& destination,
                   const codesign::PublicKey& trustedKey) {
    const std::string applications = applicationsFolder();
    const std::string fixedDestination = applications + "/" + bundleName;
    if (destination != fixedDestination) {
        throw NativeFailure("the installation helper refuses the destination \"" + destination +
                            "\": it installs only to " + fixedDestination);
    }
    const FileDescriptor applicationsFd(
        ::open(applications.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (applicationsFd.get() < 0) {
        throw NativeFailure("could not open " + applications + ": " + errnoText(errno));
    }
    std::string staging = applications + "/" + stagingPrefix + "XXXXXX";
    if (::mkdtemp(staging.data()) == nullptr) {
        throw NativeFailure("could not create a staging folder in " + applications + ": " +
                            errnoText(errno));
    }
    try {
        const FileDescriptor stagingFd(
            ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (stagingFd.get() < 0) {
            throw NativeFailure("could not open " + staging + ": " + errnoText(errno));
        }
        const std::string staged = staging + "/" + bundleName;
        copyTree(source, stagingFd.get(), bundleName, staged, forbiddenBits);
        // Only this process can write below the staging folder (mode 0700), so what is verified
        // here is exactly what is swapped in.
        verifyStaged(staged, trustedKey);
        swapIntoPlace(stagingFd.get(), applicationsFd.get(), destination);
    } catch (...) {
        removeTreeQuietly(staging);
        throw;
    }
    // The staging folder now holds the old bundle, if there was one. The new one is in place
    // whatever happens to it; a folder left here is removed with the next run's leftovers.
    removeTreeQuietly(staging);
}

void removeStagingLeftovers() {
    const std::string applications = applicationsFolder();
    DIR* folder = ::opendir(applications.c_str());
    if (folder == nullptr) {
        throw NativeFailure("could not list " + applications + ": " + errnoText(errno));
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.starts_with(stagingPrefix)) {
            leftovers.push_back(applications + "/" + name);
        }
    }
    ::closedir(folder);
    for (const std::string& leftover : leftovers) {
        removeTree(leftover);
    }
}

}  // namespace qm::native
