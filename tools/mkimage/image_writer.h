// Writing a folder into an ISO 9660 disk image with Rock Ridge extensions in strict mode, so
// that permission bits and symlinks survive as they are on disk (the default mode would drop
// write bits and make every file root's).
#pragma once

#include <stdexcept>
#include <string>

namespace qm::mkimage {

class ImageWriteError : public std::runtime_error {
public:
    explicit ImageWriteError(const std::string& text) : std::runtime_error(text) {}
};

// Writes every entry below folder (not folder itself) into a new image at imagePath; the
// folder's entries are the image's top level. Symlinks are stored as symlinks, never followed.
// On failure no image file is left behind and ImageWriteError says what failed.
void writeIsoImage(const std::string& folder, const std::string& imagePath);

}  // namespace qm::mkimage
