/*
 * Streams open files through one buffer of 1 MiB and hashes what it reads, if wanted writing the
 * same bytes to a copy. A run goes from start through readSome, until that returns 0, to finish.
 * Hash state and buffer belong to the object, so it can handle one file at a time and must not be
 * shared between threads working at once. Reading begins at the descriptor's current offset, so a
 * descriptor that was read before has to be rewound to hash the whole file.
 */
#include "file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/sha256.h"
#include "codesign/manifest_entry.h"
#include "codesign/signature_error.h"

namespace qm::codesign {

namespace {

// Large reads keep the system-call count low on big application files.
constexpr std::size_t bufferSize = 1 << 20;

}  // namespace

FileDigest::FileDigest() : _buffer(bufferSize) {
    try {
        // The hash is an optional so that it can be constructed inside this try, where its
        // exception can be turned into a SignatureError.
        _hash.emplace();
    } catch (const std::runtime_error&) {
        throw SignatureError(QStringLiteral("cannot set up SHA-256 in OpenSSL"));
    }
}

FileDigest::~FileDigest() = default;

void FileDigest::start() {
    _hash->restart();
}

std::string FileDigest::finish(const std::string& path) {
    try {
        return _hash->finishHex();
    } catch (const std::runtime_error&) {
        throw SignatureError(QStringLiteral("cannot finish SHA-256 of %1").arg(displayPath(path)));
    }
}

// Fills the buffer from fd as far as one read goes and hashes what came; 0 at the end.
std::size_t FileDigest::readSome(int fd, const std::string& path) {
    for (;;) {
        const ssize_t got = ::read(fd, _buffer.data(), _buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SignatureError(QStringLiteral("unreadable file %1: %2")
                                     .arg(displayPath(path), QString::fromUtf8(strerror(errno))));
        }
        // Hashed from the buffer that writeAll then writes from, so digest and copy rest on the
        // same read even if the file changes meanwhile.
        _hash->add(_buffer.data(), static_cast<std::size_t>(got));
        return static_cast<std::size_t>(got);
    }
}

std::string FileDigest::sha256Hex(int fd, const std::string& path) {
    start();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    while (readSome(fd, path) > 0) {
    }
    return finish(path);
}

// Writes the first count bytes of the buffer, so it has to run before the next readSome overwrites
// them. A short write continues with the rest.
void FileDigest::writeAll(int to, std::size_t count, const std::string& path) {
    for (std::size_t written = 0; written < count;) {
        const ssize_t n = ::write(to, _buffer.data() + written, count - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw CopyWriteError(QStringLiteral("cannot write the copy of %1: %2")
                                     .arg(displayPath(path), QString::fromUtf8(strerror(errno))));
        }
        written += static_cast<std::size_t>(n);
    }
}

std::string FileDigest::copyPrefixWithSha256Hex(int from, int to, std::uint64_t writeLimit,
                                                const std::string& path) {
    start();
    ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t read = 0;
    for (;;) {
        const std::size_t got = readSome(from, path);
        if (got == 0) {
            return finish(path);
        }
        // Reading goes on past the limit, as the digest covers the whole file. With a writeLimit
        // of 1500000 and two reads of 1048576 bytes, the first is written whole and the second
        // only for its first 451424 bytes.
        if (read < writeLimit) {
            writeAll(to, static_cast<std::size_t>(std::min<std::uint64_t>(got, writeLimit - read)),
                     path);
        }
        read += got;
    }
}

std::string FileDigest::copyWithSha256Hex(int from, int to, std::uint64_t maxBytes,
                                          const std::string& path) {
    start();
    ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t copied = 0;
    for (;;) {
        const std::size_t got = readSome(from, path);
        if (got == 0) {
            return finish(path);
        }
        copied += got;
        // Tested before writing, so `to` never gets more than maxBytes, though earlier parts may
        // already be in it when this throws. A file that came out shorter is no error here.
        if (copied > maxBytes) {
            throw SignatureError(
                QStringLiteral("%1 grew while it was being copied").arg(displayPath(path)));
        }
        writeAll(to, got, path);
    }
}

}  // namespace qm::codesign
