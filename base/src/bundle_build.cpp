/*
 * Reads a bundle's build number from CFBundleVersion in Contents/Info.plist. A path is opened as a
 * folder descriptor, the plist is read below it through openBeneath, and its text is parsed as a
 * whole number. A file that cannot be opened or a value that does not parse gives nothing.
 */
#include "base/bundle_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

#include "base/errors.h"
#include "base/info_plist.h"
#include "base/open_beneath.h"
#include "base/unique_fd.h"

namespace qm {

namespace {

// A property list larger than this is no Info.plist of ours.
constexpr qint64 maxPlistSize = 1 << 20;

// Contents/Info.plist of the bundle folder bundleFd; nothing when it is missing or not a file.
std::optional<QByteArray> infoPlistOf(int bundleFd) {
    const UniqueFd contents(openBeneath(bundleFd, "Contents", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!contents.valid()) {
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the S_ISREG
    // check then turns it away.
    const UniqueFd plist(
        openBeneath(contents.get(), "Info.plist", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!plist.valid() || ::fstat(plist.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > maxPlistSize) {
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(status.st_size), '\0');
    qsizetype got = 0;
    // One read may return less than asked, so this goes on to the size fstat gave. If the file
    // shrank meanwhile, truncate drops the unread zero bytes.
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

}  // namespace

std::optional<qint64> bundleBuildIn(const QByteArray& plist) {
    try {
        bool ok = false;
        const qint64 build =
            plistStringOf(plist, QStringLiteral("Info.plist"), QStringLiteral("CFBundleVersion"))
                .trimmed()
                .toLongLong(&ok);
        // " 42 " gives 42, while "1.2", "-1" and an empty text give nothing.
        return ok && build >= 0 ? std::optional<qint64>(build) : std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<qint64> bundleBuildAt(int bundleFd) {
    const std::optional<QByteArray> plist = infoPlistOf(bundleFd);
    return plist ? bundleBuildIn(*plist) : std::nullopt;
}

std::optional<qint64> bundleBuildOf(const QString& bundlePath) {
    const UniqueFd bundle(
        ::open(QFile::encodeName(bundlePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return bundle.valid() ? bundleBuildAt(bundle.get()) : std::nullopt;
}

}  // namespace qm
