// Writing tar and zip archives entry by entry with libarchive, including entries no honest
// image holds, to feed the image attach.
#pragma once

#include <string>
#include <vector>

namespace qm::native::testing {

struct ArchiveEntrySpec {
    enum class Kind { File, Folder, Symlink, HardLink, Fifo, Device };
    std::string path;
    Kind kind = Kind::File;
    std::string target;  // symlink or hard-link target
    int mode = 0644;
    std::string content;
};

enum class ArchiveFormat { Tar, Zip };

void writeArchive(const std::string& archivePath, ArchiveFormat format,
                  const std::vector<ArchiveEntrySpec>& entries);

// A pax tar written byte by byte: a file, then a hard link to it that carries data and a mode of
// its own, which only the pax interchange format allows and libarchive's writer never makes.
void writeTarWithDataCarryingHardLink(const std::string& archivePath, const std::string& file,
                                      const std::string& link, int linkMode,
                                      const std::string& linkData);

}  // namespace qm::native::testing
