/*
 * Copies a folder tree into an ISO 9660 image through two libarchive handles, a disk reader and an
 * image writer. writeIsoImage() opens the reader, then the writer, and writeEntries() passes
 * entries across one at a time, header first and then any file data. Success is known only once
 * the writer has been closed. The helpers throw ImageWriteError with the reason for their own
 * step; writeIsoImage() catches it, removes the image it had begun and throws again with both
 * paths added.
 */
#include "image_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace qm::mkimage {

namespace {

struct DiskReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

std::string errorOf(archive* handle) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "unknown libarchive error";
}

// "/tmp/app//" becomes "/tmp/app", while "/" stays as it is. writeEntries() adds one slash itself
// and matches entry paths against the result.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::unique_ptr<archive, DiskReaderFree> openFolder(const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw ImageWriteError(folder + " is not a folder");
    }
    std::unique_ptr<archive, DiskReaderFree> reader(archive_read_disk_new());
    // Physical mode reports a link as the link itself, not as its target.
    archive_read_disk_set_symlink_physical(reader.get());
    // Leaves out extended attributes, ACLs and file flags, and does not descend into other file
    // systems mounted below the folder.
    archive_read_disk_set_behavior(
        reader.get(), ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL |
                          ARCHIVE_READDISK_NO_FFLAGS | ARCHIVE_READDISK_NO_TRAVERSE_MOUNTS);
    // Lets the reader look up user and group names for the numeric ids.
    archive_read_disk_set_standard_lookup(reader.get());
    if (archive_read_disk_open(reader.get(), folder.c_str()) != ARCHIVE_OK) {
        throw ImageWriteError("could not open " + folder + ": " + errorOf(reader.get()));
    }
    return reader;
}

std::unique_ptr<archive, WriterFree> openImage(const std::string& imagePath) {
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    // Both are set before the file is opened, so a libarchive without this support fails before
    // anything at imagePath is created or overwritten.
    if (archive_write_set_format_iso9660(writer.get()) != ARCHIVE_OK ||
        archive_write_set_options(writer.get(), "iso9660:rockridge=strict") != ARCHIVE_OK) {
        throw ImageWriteError("libarchive cannot write ISO 9660 with strict Rock Ridge: " +
                              errorOf(writer.get()));
    }
    if (archive_write_open_filename(writer.get(), imagePath.c_str()) != ARCHIVE_OK) {
        throw ImageWriteError("could not create " + imagePath + ": " + errorOf(writer.get()));
    }
    return writer;
}

// Works through a 64 KiB buffer, so memory use does not grow with the file. A read of 0 is the end
// of the data, and a write that takes fewer bytes than were read counts as a failure.
void copyFileData(archive* reader, archive* writer, const std::string& path) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const la_ssize_t read = archive_read_data(reader, buffer.data(), buffer.size());
        if (read < 0) {
            throw ImageWriteError("could not read " + path + ": " + errorOf(reader));
        }
        if (read == 0) {
            return;
        }
        if (archive_write_data(writer, buffer.data(), static_cast<size_t>(read)) != read) {
            throw ImageWriteError("could not add " + path + ": " + errorOf(writer));
        }
    }
}

void writeEntries(const std::string& folder, archive* reader, archive* writer) {
    // The root folder is a special case because "/" plus "/" would match no path. With folder
    // "/tmp/app", the entry "/tmp/app/bin/x" is stored as "bin/x".
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    for (;;) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        const int status = archive_read_next_header2(reader, entry.get());
        if (status == ARCHIVE_EOF) {
            return;
        }
        // A warning while reading still yields a usable entry; when writing the header below,
        // anything but ARCHIVE_OK is an error.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            throw ImageWriteError("could not read " + folder + ": " + errorOf(reader));
        }
        // The disk reader enters a folder only when asked. This has to come before the prefix
        // test, because the first entry is the source folder itself, and skipping it without
        // descending would leave the image empty.
        archive_read_disk_descend(reader);
        const std::string path = archive_entry_pathname(entry.get());
        if (!path.starts_with(prefix)) {
            continue;  // the folder itself: its entries are the image's top level
        }
        archive_entry_set_pathname(entry.get(), path.substr(prefix.size()).c_str());
        if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) {
            throw ImageWriteError("could not add " + path + ": " + errorOf(writer));
        }
        // Folders, symlinks and empty files are complete with their header.
        if (archive_entry_filetype(entry.get()) == AE_IFREG &&
            archive_entry_size(entry.get()) > 0) {
            copyFileData(reader, writer, path);
        }
    }
}

}  // namespace

void writeIsoImage(const std::string& folder, const std::string& imagePath) {
    const std::string source = withoutTrailingSlashes(folder);
    // Set only once the writer is open, so a missing source folder or an image that cannot be
    // created does not delete a file already at imagePath.
    bool created = false;
    try {
        const auto reader = openFolder(source);
        const auto writer = openImage(imagePath);
        created = true;
        writeEntries(source, reader.get(), writer.get());
        // The ISO writer lays out the whole image here.
        if (archive_write_close(writer.get()) != ARCHIVE_OK) {
            throw ImageWriteError("could not finish " + imagePath + ": " + errorOf(writer.get()));
        }
    } catch (const ImageWriteError& error) {
        // Leaving the try block has already freed both handles, so the writer is done with the
        // file before it is removed.
        if (created) {
            std::remove(imagePath.c_str());
        }
        throw ImageWriteError("Could not write the image " + imagePath + " from " + source + ": " +
                              error.what());
    }
}

}  // namespace qm::mkimage
