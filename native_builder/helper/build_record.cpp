#include "build_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/random_suffix.h"
#include "base/unique_fd.h"
#include "native_failure.h"

namespace qm::native {

namespace {

// A record is a few digits; anything larger is not one.
constexpr off_t maxRecordSize = 32;

// Belongs to the running user and nobody else may write it.
bool ownedAlone(const struct stat& status) {
    return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

[[noreturn]] void failWith(const std::string& what, int error) {
    throw NativeFailure(what + ": " + errnoText(error));
}

std::string temporaryName(const std::string& name) {
    const std::optional<std::string> suffix = randomSuffix();
    if (!suffix) {
        failWith("could not name a new build record", errno);
    }
    return "." + name + "." + *suffix;
}

}  // namespace

BuildRecord::BuildRecord(std::string recordPath) : _path(std::move(recordPath)) {
    // "/a/b/record" splits into "/a/b" and "record"; a bare "record" gets the folder ".".
    const std::size_t slash = _path.rfind('/');
    _folder = slash == std::string::npos ? "." : _path.substr(0, slash);
    _name = slash == std::string::npos ? _path : _path.substr(slash + 1);
}

UniqueFd BuildRecord::openFolder(bool create) const {
    if (create && ::mkdir(_folder.c_str(), 0755) != 0 && errno != EEXIST) {
        failWith("could not create the folder of the build record " + _path, errno);
    }
    UniqueFd folder(::open(_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        if (errno == ENOENT && !create) {
            return folder;
        }
        failWith("could not open the folder of the build record " + _path, errno);
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0 || !ownedAlone(status)) {
        throw NativeFailure("the build record's folder " + _folder +
                            " may be written by another user than the helper's");
    }
    return folder;
}

std::optional<std::int64_t> BuildRecord::highest() const {
    const UniqueFd folder = openFolder(false);
    if (!folder.valid()) {
        return std::nullopt;
    }
    const UniqueFd file(
        ::openat(folder.get(), _name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        failWith("could not open the build record " + _path, errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || !ownedAlone(status) ||
        status.st_size > maxRecordSize) {
        throw NativeFailure("the build record " + _path +
                            " is not a small file that only the helper's user may write");
    }
    char text[maxRecordSize + 1];
    const ssize_t length = ::read(file.get(), text, sizeof text);
    std::int64_t build = -1;
    const char* end = length > 0 ? text + length : text;
    if (end > text && end[-1] == '\n') {
        --end;
    }
    const auto [stop, error] = std::from_chars(text, end, build);
    if (length <= 0 || error != std::errc() || stop != end || build < 0) {
        throw NativeFailure("the build record " + _path + " holds no build number");
    }
    return build;
}

void BuildRecord::raiseTo(std::int64_t build) const {
    const std::optional<std::int64_t> recorded = highest();
    if (recorded && *recorded >= build) {
        return;
    }
    const UniqueFd folder = openFolder(true);
    const std::string temporary = temporaryName(_name);
    const UniqueFd file(::openat(folder.get(), temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) {
        failWith("could not write the build record " + _path, errno);
    }
    const std::string text = std::to_string(build) + "\n";
    const bool written =
        ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fchmod(file.get(), 0644) == 0 && ::fsync(file.get()) == 0;
    if (!written || ::renameat(folder.get(), temporary.c_str(), folder.get(), _name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        failWith("could not write the build record " + _path, error);
    }
    if (::fsync(folder.get()) != 0) {
        failWith("could not flush the build record " + _path, errno);
    }
}

}  // namespace qm::native
