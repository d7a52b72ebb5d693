// The entries of a bundle as they are on disk now, with the rules of what may be signed.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "codesign/manifest_entry.h"

namespace qm::codesign {

// Where a scan writes what it reads, for a copy made in the same pass (see verified_copy.h).
// Each call gets the entry as it was read; a folder, file or symlink that the copy does not want
// is only scanned.
class ScanCopy {
public:
    virtual ~ScanCopy() = default;
    // The new copy of the folder `entry`, named `name` in the copied folder parentFd, or an
    // invalid descriptor when nothing below it is copied.
    virtual UniqueFd folder(int parentFd, const std::string& name, const ManifestEntry& entry,
                            const struct stat& seen) = 0;
    // The new, empty file to write the copy of `entry` into, or an invalid descriptor.
    virtual UniqueFd file(int parentFd, const std::string& name, const ManifestEntry& entry) = 0;
    virtual void symlink(int parentFd, const std::string& name, const ManifestEntry& entry,
                         const struct stat& seen) = 0;
    // Once every byte of the file is written; on a worker thread, one call at a time.
    virtual void fileWritten(int fd, const ManifestEntry& entry, const struct stat& seen) = 0;
};

// Every entry below the bundle folder rootFd, sorted by path, except signature.json. Walks the
// tree through directory descriptors and never follows a symlink. Throws SignatureError for an
// entry that may not be signed (see entry_rules.h), for anything in Contents/_CodeSignature but
// signature.json, for names that are not UTF-8, for a tree nested deeper than 256 folders and
// for anything it cannot read.
std::vector<ManifestEntry> scanBundleTree(int rootFd);

// The same scan without reading any file: each file's digest is the one `digests` holds for its
// path (what was hashed as it was written), or empty when it holds none.
std::vector<ManifestEntry> scanBundleTreeWithDigests(
    int rootFd, const std::map<std::string, std::string>& digests);

// The same scan, writing what it reads below the folder copyRootFd as it goes: a file's bytes are
// hashed and written by the same read.
std::vector<ManifestEntry> scanAndCopyBundleTree(int rootFd, ScanCopy& copy, int copyRootFd);

}  // namespace qm::codesign
