#include "version_floor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

#include "file_descriptor.h"
#include "native_failure.h"
#include "utils/errors.h"
#include "utils/info_plist.h"

namespace qm::native {

namespace {

// A property list larger than this is no Info.plist of ours.
constexpr qint64 maxPlistSize = 1 << 20;

FileDescriptor openBelow(int folderFd, const char* name, int flags) {
    return FileDescriptor(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags));
}

// Contents/Info.plist of the bundle folder bundleFd; nothing when it is missing or not a file.
std::optional<QByteArray> infoPlistOf(int bundleFd) {
    const FileDescriptor contents = openBelow(bundleFd, "Contents", O_DIRECTORY);
    if (contents.get() < 0) {
        return std::nullopt;
    }
    const FileDescriptor plist = openBelow(contents.get(), "Info.plist", O_NONBLOCK);
    struct stat status {};
    if (plist.get() < 0 || ::fstat(plist.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > maxPlistSize) {
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(status.st_size), '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::read(plist.get(), bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (n <= 0) {
            break;
        }
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

std::optional<qint64> buildOf(int bundleFd) {
    const std::optional<QByteArray> plist = infoPlistOf(bundleFd);
    if (!plist) {
        return std::nullopt;
    }
    try {
        bool ok = false;
        const qint64 build =
            plistStringOf(*plist, QStringLiteral("Info.plist"), QStringLiteral("CFBundleVersion"))
                .trimmed()
                .toLongLong(&ok);
        return ok && build >= 0 ? std::optional<qint64>(build) : std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

void refuseOlderBuild(int stagedBundleFd, int applicationsFolderFd) {
    const FileDescriptor installed = openBelow(applicationsFolderFd, "Quillmere.app", O_DIRECTORY);
    const std::optional<qint64> installedBuild =
        installed.get() >= 0 ? buildOf(installed.get()) : std::nullopt;
    if (!installedBuild) {
        return;
    }
    const std::optional<qint64> stagedBuild = buildOf(stagedBundleFd);
    if (!stagedBuild || *stagedBuild < *installedBuild) {
        throw NativeFailure(
            "the installation helper refuses an older build: the bundle's build is " +
            (stagedBuild ? std::to_string(*stagedBuild) : std::string("unknown")) +
            ", the installed build is " + std::to_string(*installedBuild));
    }
}

}  // namespace qm::native
