/*
 * Turns descriptions of entries into archive files on disk, by two independent routes. The general
 * one passes each entry to libarchive in the order given and checks neither paths nor targets, so
 * escaping paths, duplicates and dangling links reach the file as described. The other assembles
 * 512-byte tar blocks by hand for a hard link that carries data. The libarchive route reports a
 * file it cannot create or a header it cannot write as a std::runtime_error, after freeing its
 * handles.
 */
#include "archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace qm::native::testing {

namespace {

// Regular files and hard links share the default: a hard link has no file type of its own and is
// marked by the target set on the entry.
mode_t fileType(ArchiveEntrySpec::Kind kind) {
    switch (kind) {
        case ArchiveEntrySpec::Kind::Folder:
            return AE_IFDIR;
        case ArchiveEntrySpec::Kind::Symlink:
            return AE_IFLNK;
        case ArchiveEntrySpec::Kind::Fifo:
            return AE_IFIFO;
        case ArchiveEntrySpec::Kind::Device:
            return AE_IFCHR;
        default:
            return AE_IFREG;
    }
}

}  // namespace

void writeArchive(const std::string& archivePath, ArchiveFormat format,
                  const std::vector<ArchiveEntrySpec>& entries) {
    archive* writer = archive_write_new();
    if (format == ArchiveFormat::Tar) {
        // Restricted pax adds extended headers only where plain ustar fields do not suffice, as
        // with very long paths.
        archive_write_set_format_pax_restricted(writer);
    } else {
        archive_write_set_format_zip(writer);
    }
    if (archive_write_open_filename(writer, archivePath.c_str()) != ARCHIVE_OK) {
        archive_write_free(writer);
        throw std::runtime_error("could not create " + archivePath);
    }
    for (const ArchiveEntrySpec& spec : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, spec.path.c_str());
        archive_entry_set_filetype(entry, fileType(spec.kind));
        archive_entry_set_perm(entry, spec.mode);
        if (spec.kind == ArchiveEntrySpec::Kind::Symlink) {
            archive_entry_set_symlink(entry, spec.target.c_str());
        } else if (spec.kind == ArchiveEntrySpec::Kind::HardLink) {
            archive_entry_set_hardlink(entry, spec.target.c_str());
        } else if (spec.kind == ArchiveEntrySpec::Kind::Device) {
            // Major 1, minor 3 is the null device on Linux.
            archive_entry_set_rdev(entry, makedev(1, 3));
        }
        const bool hasData = spec.kind == ArchiveEntrySpec::Kind::File;
        // The size is part of the header, so it must be set before the header is written. Content
        // given for other kinds than File is ignored.
        archive_entry_set_size(entry, hasData ? static_cast<la_int64_t>(spec.content.size()) : 0);
        if (archive_write_header(writer, entry) != ARCHIVE_OK) {
            // The text belongs to the writer, so it is copied before the writer is freed.
            const std::string error = archive_error_string(writer);
            archive_entry_free(entry);
            archive_write_free(writer);
            throw std::runtime_error("could not add " + spec.path + ": " + error);
        }
        if (hasData && !spec.content.empty()) {
            archive_write_data(writer, spec.content.data(), spec.content.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

namespace {

// Writes width - 1 zero-padded digits and leaves the field's last byte as it was. Mode 0755 with
// width 8 becomes "0000755". The value must fit into those digits.
void putOctal(std::string& block, size_t offset, size_t width, unsigned long value) {
    char field[32];
    std::snprintf(field, sizeof field, "%0*lo", int(width - 1), value);
    block.replace(offset, width - 1, field, width - 1);
}

// One ustar header block followed by the data padded to whole blocks.
std::string tarEntry(const std::string& name, char type, const std::string& linkName, int mode,
                     const std::string& data) {
    // Zero filling supplies the terminators and the unused fields. The name and the link name must
    // each fit their 100-byte field.
    std::string block(512, '\0');
    block.replace(0, name.size(), name);
    putOctal(block, 100, 8, unsigned(mode));
    putOctal(block, 108, 8, 0);
    putOctal(block, 116, 8, 0);
    putOctal(block, 124, 12, data.size());
    putOctal(block, 136, 12, 0);
    block[156] = type;
    block.replace(157, linkName.size(), linkName);
    // The literal is split because "\000" would be read as a single octal escape. The explicit
    // length 8 keeps the embedded null.
    block.replace(257, 8,
                  std::string("ustar\0"
                              "00",
                              8));
    // The checksum is defined over the header with its own field taken as eight spaces, so they go
    // in before the sum is made.
    block.replace(148, 8, 8, ' ');
    unsigned long sum = 0;
    for (const char c : block) {
        // Without the cast, bytes above 127 would count as negative where char is signed.
        sum += static_cast<unsigned char>(c);
    }
    putOctal(block, 148, 7, sum);
    std::string padded = data;
    // Rounds up to whole blocks: 5 bytes become 512, and 0 stays 0.
    padded.resize((data.size() + 511) / 512 * 512, '\0');
    return block + padded;
}

}  // namespace

void writeTarWithDataCarryingHardLink(const std::string& archivePath, const std::string& file,
                                      const std::string& link, int linkMode,
                                      const std::string& linkData) {
    std::string bytes = tarEntry(file, '0', "", 0755, "plain");
    // A pax extended header makes the reader honour the hard link's size.
    bytes += tarEntry("PaxHeaders/link", 'x', "", 0644, "18 comment=setuid\n");
    // Type '1' is a hard link, and its target, written first, already exists when this entry is
    // read. The extended header before it applies to this entry alone.
    bytes += tarEntry(link, '1', file, linkMode, linkData);
    // Two zero blocks mark the end of a tar.
    bytes += std::string(1024, '\0');
    std::ofstream(archivePath, std::ios::binary) << bytes;
}

}  // namespace qm::native::testing
