/*
 * Hashes, probes and copies a staged file tree through open folder descriptors. copyTree makes the
 * folders on the calling thread, opens each source and destination file there too, and hands the
 * pair to a worker pool; the task copies the bytes by one of two routes, compares the source's
 * digest with the caller's and applies mode and times. Symlinks and the final folder modes come
 * after the pool is finished. hashTree runs the same read loop without a destination, and its
 * digests have the order copyTree looks them up in.
 */
#include "copy_methods.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "worker_pool.h"

namespace qm::bench {

namespace {

constexpr std::size_t hashReadBytes = 1 << 20;

// The error number is a parameter, not read from errno here, so a caller can save it before a
// cleanup call that might change it, as residentShare does.
[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw FlushBenchError("Could not " + what + " " + path + ": " + std::strerror(error));
}

void writeAll(int fd, const unsigned char* data, std::size_t count, const std::string& path) {
    // write may take fewer bytes than asked, so the loop goes on from what was written: if 100 of
    // 256 bytes went out, the next call starts at data + 100 and asks for 156.
    for (std::size_t written = 0; written < count;) {
        const ssize_t n = ::write(fd, data + written, count - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("write the copy of", path, errno);
        }
        written += static_cast<std::size_t>(n);
    }
}

// Reads `from` to its end in reads of the buffer's size, hashing each piece and writing it to
// `to` (when `to` is valid); returns the hex SHA-256.
std::string readHashWrite(int from, int to, std::vector<unsigned char>& buffer,
                          const std::string& path) {
    // One hasher per thread serves file after file, so it is restarted first: an earlier call that
    // threw midway may have left part of its file in it.
    thread_local Sha256 hash;
    hash.restart();
    ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        // The buffer must not be empty: a read of 0 bytes returns 0, which the check below takes
        // for the end of the file.
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("read", path, errno);
        }
        if (got == 0) {
            return hash.finishHex();
        }
        hash.add(buffer.data(), static_cast<std::size_t>(got));
        if (to >= 0) {
            writeAll(to, buffer.data(), static_cast<std::size_t>(got), path);
        }
    }
}

// Hashes the source through a read-only mapping, then has the kernel copy its bytes to `to`.
std::string mapHashCopyRange(int from, int to, std::uint64_t size, const std::string& path) {
    thread_local Sha256 hash;
    hash.restart();
    // mmap refuses a length of 0, so an empty file skips the mapping and gets the digest of no
    // bytes.
    if (size > 0) {
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, from, 0);
        if (map == MAP_FAILED) {
            fail("map", path, errno);
        }
        ::madvise(map, size, MADV_SEQUENTIAL);
        hash.add(map, size);
        ::munmap(map, size);
    }
    // With explicit offsets the kernel advances these two variables and leaves the descriptors'
    // own positions alone. A partial copy therefore continues by itself: after 4 of 10 MiB,
    // fromOffset is 4 MiB and the next call asks for 6.
    loff_t fromOffset = 0;
    loff_t toOffset = 0;
    while (static_cast<std::uint64_t>(fromOffset) < size) {
        const ssize_t n = ::copy_file_range(from, &fromOffset, to, &toOffset,
                                            size - static_cast<std::uint64_t>(fromOffset), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 means the source ended before size. No errno is set for that, so it is
        // reported as EIO; going on would loop forever.
        if (n <= 0) {
            fail("copy_file_range", path, n == 0 ? EIO : errno);
        }
    }
    return hash.finishHex();
}

void copyModeAndTimes(int to, const struct stat& seen, const std::string& path) {
    const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. This
    // must run after the last write, which would otherwise set a new modification time.
    if (::fchmod(to, seen.st_mode & 07777) != 0 || ::futimens(to, times) != 0) {
        fail("set the mode and times of the copy of", path, errno);
    }
}

}  // namespace

std::vector<std::string> hashTree(int topFd, const StagedTree& tree) {
    std::vector<unsigned char> buffer(hashReadBytes);
    std::vector<std::string> digests;
    digests.reserve(tree.files.size());
    for (const StagedFile& file : tree.files) {
        const UniqueFd fd(::openat(topFd, file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            fail("open", file.path, errno);
        }
        // With -1 for the destination, readHashWrite only reads and hashes.
        digests.push_back(readHashWrite(fd.get(), -1, buffer, file.path));
    }
    return digests;
}

double residentShare(int topFd, const StagedTree& tree) {
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    std::vector<unsigned char> flags;
    for (const StagedFile& file : tree.files) {
        if (file.size == 0) {
            continue;
        }
        const UniqueFd fd(::openat(topFd, file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            fail("open", file.path, errno);
        }
        // Mapping without touching the pages loads nothing, so asking does not change the answer.
        void* map = ::mmap(nullptr, file.size, PROT_READ, MAP_SHARED, fd.get(), 0);
        if (map == MAP_FAILED) {
            fail("map", file.path, errno);
        }
        // mincore fills one byte per page, so the count rounds up: 5000 bytes in 4096-byte pages
        // need 2 entries. The share thus weighs pages, and a 1-byte file counts as a whole one.
        flags.assign((file.size + pageSize - 1) / pageSize, 0);
        const int status = ::mincore(map, file.size, flags.data());
        // Kept before munmap, which may overwrite errno.
        const int error = errno;
        ::munmap(map, file.size);
        if (status != 0) {
            fail("ask mincore about", file.path, error);
        }
        pages += flags.size();
        // Only the lowest bit of each entry tells whether the page is resident; the others are
        // reserved.
        resident += static_cast<std::uint64_t>(
            std::count_if(flags.begin(), flags.end(), [](unsigned char f) { return f & 1; }));
    }
    // Without any pages nothing is absent from the cache, so the share is 1, which also avoids
    // dividing 0 by 0.
    return pages == 0 ? 1.0 : static_cast<double>(resident) / static_cast<double>(pages);
}

void copyTree(int sourceTopFd, int destinationParentFd, const std::string& destinationName,
              const StagedTree& tree, const std::vector<std::string>& expected,
              const CopyMethod& method) {
    // Fails if the name already exists, so a copy never mixes with an older tree. Mode 0700 lets
    // the owner fill the folder until the final mode is set.
    if (::mkdirat(destinationParentFd, destinationName.c_str(), S_IRWXU) != 0) {
        fail("create the folder", destinationName, errno);
    }
    const UniqueFd top(::openat(destinationParentFd, destinationName.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.get() < 0) {
        fail("open the folder", destinationName, errno);
    }
    // The folders are made by the walking thread, as the installer's walk does; the workers copy
    // the files.
    for (const std::string& folder : tree.folders) {
        // mkdirat makes one level only, so tree.folders must list a parent before its children,
        // "a" before "a/b".
        if (::mkdirat(top.get(), folder.c_str(), S_IRWXU) != 0) {
            fail("create the folder", folder, errno);
        }
    }
    {
        codesign::WorkerPool pool(static_cast<std::size_t>(method.workers));
        for (std::size_t i = 0; i < tree.files.size(); ++i) {
            const StagedFile& file = tree.files[i];
            // Shared ownership keeps both descriptors available to the task after this iteration
            // ends. O_NONBLOCK keeps the open from hanging should the path be a FIFO.
            auto source = std::make_shared<UniqueFd>(::openat(
                sourceTopFd, file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (source->get() < 0) {
                fail("open", file.path, errno);
            }
            // Taken before the task reads the file, so the access time passed on is the one from
            // before the copy.
            struct stat seen {};
            if (::fstat(source->get(), &seen) != 0) {
                fail("stat", file.path, errno);
            }
            auto destination = std::make_shared<UniqueFd>(
                ::openat(top.get(), file.path.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
            if (destination->get() < 0) {
                fail("create the copy of", file.path, errno);
            }
            // method, file and want are references into copyTree's arguments, which must outlive
            // the task. expected is indexed unchecked and needs an entry for each file, in the
            // order of tree.files.
            pool.submit([&method, &file, &want = expected[i], source, destination, seen] {
                std::string digest;
                if (method.kind == CopyKind::readHashWrite) {
                    // One buffer per worker thread, kept between files; after the first one the
                    // resize changes nothing.
                    thread_local std::vector<unsigned char> buffer;
                    buffer.resize(method.readBytes);
                    digest = readHashWrite(source->get(), destination->get(), buffer, file.path);
                } else {
                    digest =
                        mapHashCopyRange(source->get(), destination->get(), file.size, file.path);
                }
                if (digest != want) {
                    throw FlushBenchError("The copy of " + file.path + " hashed to " + digest +
                                          ", not " + want);
                }
                copyModeAndTimes(destination->get(), seen, file.path);
                // What the installer's hook does with each finished file: starts its write-back
                // without waiting for it.
                ::sync_file_range(destination->get(), 0, 0, SYNC_FILE_RANGE_WRITE);
            });
        }
        pool.finish();
    }
    for (const StagedLink& link : tree.links) {
        if (::symlinkat(link.target.c_str(), top.get(), link.path.c_str()) != 0) {
            fail("create the symlink", link.path, errno);
        }
    }
    // The folders get their modes last, deepest first, since a mode may forbid writing into them.
    for (auto folder = tree.folders.rbegin(); folder != tree.folders.rend(); ++folder) {
        if (::fchmodat(top.get(), folder->c_str(), 0755, 0) != 0) {
            fail("set the mode of", *folder, errno);
        }
    }
    if (::fchmod(top.get(), 0755) != 0) {
        fail("set the mode of", destinationName, errno);
    }
}

}  // namespace qm::bench
