// One entry below a bundle folder as the signature records it.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::codesign {

enum class EntryKind { Directory, File, Symlink };

struct ManifestEntry {
    std::string path;  // relative to the bundle folder, "/"-separated, UTF-8
    EntryKind kind = EntryKind::File;
    unsigned mode = 0;       // permission bits, st_mode & 07777
    std::string sha256;      // lower-case hex of the contents; files only
    std::uint64_t size = 0;  // bytes of the contents; files only
    std::string target;      // the link's text; symlinks only

    bool operator==(const ManifestEntry& other) const = default;
};

// "directory", "file" or "symlink", as written in the manifest.
const char* kindName(EntryKind kind);

// Four octal digits, as written in the manifest ("0755").
std::string modeText(unsigned mode);

// A relative path for error texts.
inline QString displayPath(const std::string& path) {
    return QString::fromStdString(path);
}

// Sorts by path bytes, the manifest's canonical order.
void sortByPath(std::vector<ManifestEntry>& entries);

}  // namespace qm::codesign
