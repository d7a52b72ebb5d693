// Extracting an image's entries with libarchive, after checking each one.
#pragma once

#include <string>

namespace qm::native {

// Reads the image from imageFd (ISO 9660 with Rock Ridge, tar or zip) and extracts it into the
// existing folder destination. Entries keep their permission bits (setuid and setgid dropped)
// and symlinks; the files belong to the running user. Throws a NativeFailure with the reason,
// which does not name the image; what was written so far is left for the caller to remove.
void extractImage(int imageFd, const std::string& destination);

}  // namespace qm::native
