// Where each regular file's data lies in an ISO 9660 image, read from the image's directory
// records and Rock Ridge entries (with libisofs), without attaching or extracting it.
//
// Contract
// - imageFileExtents() lists every regular file of the image by its Rock Ridge path from the
//   image's top level ("Quillmere.app/Contents/Info.plist"), with its permission bits and the
//   byte offset and size of its data. ISO 9660 stores a file's data as one run of sectors; an
//   empty file has offset 0.
// - It refuses (ImageReadError saying why) an image it cannot read, one without Rock Ridge
//   (its names would be short ISO 9660 names), and any file it cannot place as one run inside
//   the image: a file split into several extents, or one whose run ends beyond the image.
// - It says nothing about the bytes: whoever uses an extent checks what it reads there.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::mkimage {

class ImageReadError : public std::runtime_error {
public:
    explicit ImageReadError(const std::string& text) : std::runtime_error(text) {}
};

struct ImageFileExtent {
    std::string path;   // "/"-separated, from the image's top level
    unsigned mode = 0;  // permission bits, st_mode & 07777
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Every regular file of the image at imagePath, sorted by path bytes.
std::vector<ImageFileExtent> imageFileExtents(const std::string& imagePath);

}  // namespace qm::mkimage
