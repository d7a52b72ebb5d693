/*
 * Adds up the space a copy would take from the sizes in the manifest entries and throws when the
 * destination's file system has less than that free.
 */
#include "copy_room.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codesign/signature_error.h"

namespace qm::codesign {

void requireRoomForCopy(int destinationFd, const std::vector<ManifestEntry>& entries,
                        qsizetype signatureSize) {
    struct statvfs space {};
    if (::fstatvfs(destinationFd, &space) != 0) {
        throw SignatureError(QStringLiteral(".: cannot find the free space for it: %1")
                                 .arg(QString::fromUtf8(strerror(errno))));
    }
    // At least 512, so that a reported size of 0 never becomes a divisor.
    const std::uint64_t block = std::max<std::uint64_t>(space.f_frsize, 512);
    // With blocks of 4096 bytes, 1 byte takes 4096, 4097 bytes take 8192 and an empty file takes
    // none.
    const auto blocksFor = [block](std::uint64_t bytes) {
        return (bytes + block - 1) / block * block;
    };
    constexpr std::uint64_t margin = 1 << 20;
    std::uint64_t needed = blocksFor(static_cast<std::uint64_t>(signatureSize)) + margin;
    for (const ManifestEntry& entry : entries) {
        // A folder or symlink has no signed size and counts as one block.
        needed += entry.kind == EntryKind::File ? blocksFor(entry.size) : block;
    }
    // f_bavail counts units of f_frsize and leaves out the blocks reserved for root; the cast
    // widens it before the multiplication.
    const std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (needed > available) {
        throw SignatureError(QStringLiteral("%1: the copy needs %2 bytes, %3 are free")
                                 .arg(QString::fromUtf8(strerror(ENOSPC)))
                                 .arg(static_cast<qulonglong>(needed))
                                 .arg(static_cast<qulonglong>(available)));
    }
}

}  // namespace qm::codesign
