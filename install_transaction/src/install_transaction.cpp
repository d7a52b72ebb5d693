#include "install_transaction/install_transaction.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/random_suffix.h"
#include "base/unique_fd.h"
#include "codesign/signature_error.h"
#include "codesign/verified_copy.h"
#include "install_transaction/transaction_error.h"
#include "install_transaction/tree_removal.h"

namespace qm::transaction {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string stagingSuffix() {
    const std::optional<std::string> suffix = randomSuffix();
    if (!suffix) {
        failWithErrno("Could not name a staging folder in", "the applications folder", errno);
    }
    return *suffix;
}

// Whether a folder is as a run of this user makes a staging folder: the running user's, with mode
// 0700 exactly. Whoever may rename entries in the applications folder can give any folder a
// staging folder's name, but cannot change its owner or its mode.
bool madeForStaging(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 07777) == S_IRWXU;
}

// Every entry of the folder with what lstat says of it.
std::vector<std::pair<std::string, struct stat>> folderEntries(int folderFd,
                                                               const std::string& shownPath) {
    std::vector<std::pair<std::string, struct stat>> found;
    for (const std::string& name : entryNames(folderFd, shownPath)) {
        struct stat status {};
        if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            found.emplace_back(name, status);
        }
    }
    return found;
}

// Takes the lock that marks a staging folder as in use, without waiting, and tells whether the
// folder is still in the applications folder once it is held (a leftover removal that held it
// first unlinks it before letting go).
bool lockedWhileLinked(int folderFd) {
    if (::flock(folderFd, LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    struct stat status {};
    return ::fstat(folderFd, &status) == 0 && status.st_nlink > 0;
}

// Removes the staging folder `name` of the applications folder unless a run holds it, found again
// by identity after its contents are gone. What cannot be opened or locked is left alone.
void removeUnheldStagingFolder(int applicationsFd, const std::string& name,
                               const std::string& shownPath) {
    const UniqueFd folder(::openat(applicationsFd, name.c_str(), folderFlags));
    if (!folder.valid()) {
        return;
    }
    struct stat held {};
    // Owner and mode are checked on what was opened: the name may have changed hands since it
    // was listed.
    if (::fstat(folder.get(), &held) != 0 || !madeForStaging(held) ||
        !lockedWhileLinked(folder.get())) {
        return;
    }
    removeContents(folder.get(), shownPath);
    // Unlinked while still held, so that no run can take the emptied folder for its own.
    struct stat now {};
    if (::fstatat(applicationsFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino &&
        ::unlinkat(applicationsFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        failWithErrno("Could not remove", shownPath, errno);
    }
}

// Adds the start of the write-back to every file the copy finishes, and passes the source
// bracket on to the caller's hooks.
class StagingHooks final : public codesign::CopyHooks {
public:
    StagingHooks(DiskSync& disk, codesign::CopyHooks* source) : _disk(disk), _source(source) {}
    void beginSourceAccess() override {
        if (_source) {
            _source->beginSourceAccess();
        }
    }
    void endSourceAccess() override {
        if (_source) {
            _source->endSourceAccess();
        }
    }
    void fileWritten(int fd) override { _disk.startWriteBack(fd); }

private:
    DiskSync& _disk;
    codesign::CopyHooks* _source;
};

}  // namespace

StagingFolder::StagingFolder(int applicationsFd, const std::string& applicationsPath)
    : _applications(::fcntl(applicationsFd, F_DUPFD_CLOEXEC, 0)) {
    if (!_applications.valid()) {
        failWithErrno("Could not use the folder", applicationsPath, errno);
    }
    for (int attempt = 0; !_folder.valid(); ++attempt) {
        const std::string name = stagingPrefix + stagingSuffix();
        _shownPath = applicationsPath + "/" + name;
        if (::mkdirat(_applications.get(), name.c_str(), S_IRWXU) != 0) {
            if (errno == EEXIST && attempt < 16) {
                continue;
            }
            failWithErrno("Could not create a staging folder in", applicationsPath, errno);
        }
        UniqueFd folder(::openat(_applications.get(), name.c_str(), folderFlags));
        const int openError = errno;
        // Between the mkdir and the lock, another run's leftover removal may take the new folder
        // for a leftover: it then holds the lock, or has already removed the folder. Either way
        // this run makes another one.
        if ((!folder.valid() && openError == ENOENT) ||
            (folder.valid() && !lockedWhileLinked(folder.get()))) {
            if (attempt < 16) {
                continue;
            }
            failWithErrno("Could not hold a staging folder in", applicationsPath, EAGAIN);
        }
        struct stat status {};
        // What was opened must be the folder just made: in a folder that others may write, the
        // name can be taken over between the two calls.
        if (!folder.valid() || ::fstat(folder.get(), &status) != 0 || !madeForStaging(status)) {
            failWithErrno("Could not open the new staging folder", _shownPath,
                          folder.valid() ? EEXIST : openError);
        }
        _folder = std::move(folder);
        _device = status.st_dev;
        _inode = status.st_ino;
    }
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept = default;

StagingFolder::~StagingFolder() {
    try {
        remove();
    } catch (const std::exception&) {
        // What cannot be removed now is a leftover that the next run removes.
    }
}

void StagingFolder::startFlush(DiskSync& disk) {
    // The flush's own descriptor: this object may move, or close its own, meanwhile.
    UniqueFd folder(::fcntl(_folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder.valid()) {
        failWithErrno("Could not flush to the disk", _shownPath, errno);
    }
    _flush = std::async(std::launch::async, [&disk, folder = std::move(folder)] {
        disk.flushStagedTree(folder.get());
    });
}

void StagingFolder::awaitFlush() {
    std::future<void> flush = std::move(_flush);
    flush.get();
}

void StagingFolder::remove() {
    if (_flush.valid()) {
        _flush.wait();
    }
    if (!_folder.valid()) {
        return;
    }
    removeContents(_folder.get(), _shownPath);
    // Looked up by identity, not by name: in a folder that others may write, the name may have
    // been given to something else meanwhile.
    for (const auto& [name, status] : folderEntries(_applications.get(), _shownPath)) {
        if (status.st_dev == _device && status.st_ino == _inode &&
            ::unlinkat(_applications.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            failWithErrno("Could not remove", _shownPath, errno);
        }
    }
    _folder.reset();
    _applications.reset();
}

std::optional<StagingFolder> StagingFolder::takeLeftover(int applicationsFd,
                                                         const std::string& applicationsPath,
                                                         const std::string& name) {
    if (!name.starts_with(stagingPrefix)) {
        return std::nullopt;
    }
    UniqueFd folder(::openat(applicationsFd, name.c_str(), folderFlags));
    struct stat status {};
    // Owner and mode are checked on what was opened: the name may have changed hands since it
    // was listed.
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0 || !madeForStaging(status) ||
        !lockedWhileLinked(folder.get())) {
        return std::nullopt;
    }
    StagingFolder taken;
    taken._applications = UniqueFd(::fcntl(applicationsFd, F_DUPFD_CLOEXEC, 0));
    if (!taken._applications.valid()) {
        return std::nullopt;
    }
    taken._folder = std::move(folder);
    taken._device = status.st_dev;
    taken._inode = status.st_ino;
    taken._shownPath = applicationsPath + "/" + name;
    return taken;
}

DetachedRemoval StagingFolder::removeDetached() {
    if (_flush.valid()) {
        _flush.wait();
    }
    const std::string name = _shownPath.substr(_shownPath.rfind('/') + 1);
    DetachedRemoval removal =
        DetachedRemoval::start(_applications.get(), name, _folder.get(), _shownPath);
    _folder.reset();
    _applications.reset();
    return removal;
}

Installed installSignedBundle(int applicationsFd, const std::string& applicationsPath,
                              const QString& source, const codesign::PublicKey& trustedKey,
                              const InstallOptions& options) {
    DiskSync& disk = *options.disk;
    StagingFolder staging(applicationsFd, applicationsPath);
    StagingHooks hooks(disk, options.sourceHooks);
    try {
        codesign::copySignedBundle(source, staging.fd(), bundleName, trustedKey, hooks);
    } catch (const codesign::SignatureError& error) {
        throw TransactionError(error.text().toStdString());
    }
    return publishStaged(applicationsFd, std::move(staging), options);
}

void stageVerifiedBundle(const StagingFolder& staging, const QString& source,
                         const codesign::PublicKey& trustedKey, DiskSync& disk) {
    StagingHooks hooks(disk, nullptr);
    codesign::copyVerifiedBundle(source, trustedKey, staging.fd(), bundleName, hooks);
}

Installed publishStaged(int applicationsFd, StagingFolder staging, const InstallOptions& options) {
    DiskSync& disk = *options.disk;
    if (options.checkStaged) {
        const UniqueFd staged(::openat(staging.fd(), bundleName, folderFlags));
        if (!staged.valid()) {
            failWithErrno("Could not open the staged copy in", staging.shownPath(), errno);
        }
        options.checkStaged(staged.get());
    }
    // Durable before visible: the staged files and folders are on the disk before the swap makes
    // them the installed application, and the swap is on the disk before the caller goes on.
    if (staging.flushStarted()) {
        staging.awaitFlush();
    } else {
        disk.flushStagedTree(staging.fd());
    }
    const bool replacedOld = disk.swap(staging.fd(), applicationsFd, bundleName);
    try {
        disk.flushFolder(applicationsFd);
    } catch (const TransactionError&) {
        // The swap may not survive a power cut; the old bundle, still whole in the staging
        // folder, goes back in place rather than being deleted with it.
        try {
            disk.swap(applicationsFd, staging.fd(), bundleName);
        } catch (const TransactionError&) {
            // Then the new bundle stays installed; the error below is still the outcome.
        }
        throw;
    }
    return Installed{std::move(staging), replacedOld};
}

std::optional<StagingFolder> stagingFolderIfAllowed(const std::string& applicationsPath) {
    const UniqueFd applications(::open(applicationsPath.c_str(), folderFlags));
    if (!applications.valid()) {
        return std::nullopt;
    }
    std::optional<StagingFolder> staging;
    try {
        removeStagingLeftovers(applications.get(), applicationsPath);
        staging.emplace(applications.get(), applicationsPath);
    } catch (const TransactionError&) {
        staging.reset();
    }
    return staging;
}

std::optional<StagingWithLeftover> stagingFolderKeepingLeftover(
    const std::string& applicationsPath) {
    const UniqueFd applications(::open(applicationsPath.c_str(), folderFlags));
    if (!applications.valid()) {
        return std::nullopt;
    }
    try {
        // The newest leftover that holds a bundle folder, by the time its folder last changed.
        std::optional<std::string> newest;
        struct timespec newestTime {};
        for (const auto& [name, status] : folderEntries(applications.get(), applicationsPath)) {
            if (!name.starts_with(stagingPrefix) || !madeForStaging(status)) {
                continue;
            }
            struct stat bundle {};
            if (::fstatat(applications.get(), (name + "/" + bundleName).c_str(), &bundle,
                          AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(bundle.st_mode)) {
                continue;
            }
            const timespec changed = status.st_mtim;
            if (!newest || changed.tv_sec > newestTime.tv_sec ||
                (changed.tv_sec == newestTime.tv_sec && changed.tv_nsec > newestTime.tv_nsec)) {
                newest = name;
                newestTime = changed;
            }
        }
        std::optional<StagingFolder> leftover =
            newest ? StagingFolder::takeLeftover(applications.get(), applicationsPath, *newest)
                   : std::nullopt;
        // The one taken is held, and so passed over.
        removeStagingLeftovers(applications.get(), applicationsPath);
        return StagingWithLeftover{StagingFolder(applications.get(), applicationsPath),
                                   std::move(leftover)};
    } catch (const TransactionError&) {
        return std::nullopt;
    }
}

void removeStagingLeftovers(int applicationsFd, const std::string& applicationsPath) {
    for (const auto& [name, status] : folderEntries(applicationsFd, applicationsPath)) {
        // Only the running user's own: root (the administrator helper) would otherwise delete
        // whatever a user put into a folder named like a leftover, and another user's leftovers
        // are that user's to remove. Only with a staging folder's mode: a folder of the user's
        // that someone renamed to the prefix is kept.
        if (name.starts_with(stagingPrefix) && madeForStaging(status)) {
            removeUnheldStagingFolder(applicationsFd, name, applicationsPath + "/" + name);
        }
    }
}

}  // namespace qm::transaction
