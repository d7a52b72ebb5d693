#include "bundle_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <exception>

#include "base/unique_fd.h"
#include "build_record.h"
#include "install_transaction/transaction_error.h"
#include "native_failure.h"
#include "platform_paths.h"
#include "read_as_user.h"
#include "version_floor.h"

namespace qm::native {

namespace {

UniqueFd openApplicationsFolder() {
    const std::string applications = applicationsFolder();
    UniqueFd folder(::open(applications.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        throw NativeFailure("could not open " + applications + ": " + errnoText(errno));
    }
    return folder;
}

}  // namespace

BundleInstaller::BundleInstaller(TrustedKey trustedKey, std::optional<uid_t> userId,
                                 std::function<bool()> requesterGone)
    : _trustedKey(std::move(trustedKey)),
      _userId(userId),
      _requesterGone(std::move(requesterGone)) {}

void BundleInstaller::install(const std::string& source, const std::string& destination) {
    const std::string applications = applicationsFolder();
    const std::string fixedDestination = applications + "/" + transaction::bundleName;
    if (destination != fixedDestination) {
        throw NativeFailure("the installation helper refuses the destination \"" + destination +
                            "\": it installs only to " + fixedDestination);
    }
    if (const std::string* why = std::get_if<std::string>(&_trustedKey)) {
        throw NativeFailure("the installation helper refuses every bundle: " + *why);
    }
    const auto giveUpWhenRequesterGone = [this] {
        if (_requesterGone()) {
            throw NativeFailure("the installer that asked for the installation is gone");
        }
    };
    giveUpWhenRequesterGone();
    const UniqueFd applicationsFd = openApplicationsFolder();
    std::optional<ReadAsUser> asUser;
    transaction::InstallOptions options;
    if (_userId) {
        options.sourceHooks = &asUser.emplace(*_userId);
    }
    // The floor holds even when the installed bundle's Info.plist says nothing; the record is
    // raised before the swap, so a newer build is never installed without being recorded.
    const BuildRecord record(buildRecordPath());
    options.checkStaged = [&](int stagedBundleFd) {
        giveUpWhenRequesterGone();
        if (const std::optional<std::int64_t> staged =
                refuseOlderBuild(stagedBundleFd, applicationsFd.get(), record.highest())) {
            record.raiseTo(*staged);
        }
    };
    try {
        transaction::Installed installed = transaction::installSignedBundle(
            applicationsFd.get(), applications, QString::fromStdString(source),
            std::get<codesign::PublicKey>(_trustedKey), options);
        _replaced.emplace(std::move(installed.staging));
    } catch (const transaction::TransactionError& error) {
        throw NativeFailure(std::string("the staged copy was refused: ") + error.what());
    }
}

void BundleInstaller::removeLeftovers() {
    try {
        if (_replaced) {
            _replaced->remove();
            _replaced.reset();
        }
        const UniqueFd applicationsFd = openApplicationsFolder();
        transaction::removeStagingLeftovers(applicationsFd.get(), applicationsFolder());
    } catch (const transaction::TransactionError& error) {
        throw NativeFailure(error.what());
    }
}

}  // namespace qm::native
