// Extracting an image's entries with libarchive, after checking each one.
#pragma once

#include <cstdint>
#include <string>

namespace qm::native {

// Reads the image of imageSize bytes from imageFd (ISO 9660 with Rock Ridge; tar and zip in the
// test variant only) and extracts it into the existing folder destination. Entries keep their
// permission bits (setuid and setgid dropped) and symlinks; the files belong to the running
// user. The image may hold at most 100000 entries, 256 folders deep, paths of at most 1024
// bytes, and files of at most twice its own size in all; the destination must have room for
// the image's size before anything is written. Throws a NativeFailure with the reason, which
// does not name the image; what was written so far is left for the caller to remove.
void extractImage(int imageFd, int64_t imageSize, const std::string& destination);

}  // namespace qm::native
