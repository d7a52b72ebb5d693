/*
 * Gives the words, the octal text and the path order that manifest entries are reported and
 * compared in.
 */
#include "codesign/manifest_entry.h"

#include <algorithm>
#include <cstdio>

namespace qm::codesign {

const char* kindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::Directory:
            return "directory";
        case EntryKind::File:
            return "file";
        case EntryKind::Symlink:
            return "symlink";
    }
    return "unknown";
}

std::string modeText(unsigned mode) {
    char text[8];
    // The mask leaves at most four octal digits, so the text fits the buffer: 0100755 becomes
    // "0755" and 04755 becomes "4755".
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

void sortByPath(std::vector<ManifestEntry>& entries) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned values.
    std::sort(entries.begin(), entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
}

}  // namespace qm::codesign
