#include "archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>

namespace qm::native::testing {

namespace {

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
            archive_entry_set_rdev(entry, makedev(1, 3));
        }
        // A hard link carries data when it has content, as tar allows.
        const bool hasData =
            spec.kind == ArchiveEntrySpec::Kind::File ||
            (spec.kind == ArchiveEntrySpec::Kind::HardLink && !spec.content.empty());
        archive_entry_set_size(entry, hasData ? static_cast<la_int64_t>(spec.content.size()) : 0);
        if (archive_write_header(writer, entry) != ARCHIVE_OK) {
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

}  // namespace qm::native::testing
