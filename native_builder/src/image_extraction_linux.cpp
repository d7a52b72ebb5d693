#include "image_extraction.h"

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <set>
#include <thread>

#include "entry_path_rules.h"
#include "native_failure.h"
#include "platform_paths.h"

namespace qm::native {

namespace {

struct ArchiveReadFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct ArchiveWriteFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;
using DiskWriter = std::unique_ptr<archive, ArchiveWriteFree>;

// Owner and group are not restored, so everything belongs to the running user; neither are
// ACLs, extended attributes (which could carry file capabilities) or file flags.
constexpr int extractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                             ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                             ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

std::string archiveError(archive* handle, const char* fallback) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : fallback;
}

ArchiveReader openReader(int imageFd) {
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        throw NativeFailure("libarchive could not create a reader");
    }
    // No compression filters: some of libarchive's filters run external programs. Shipped
    // builds read disk images (ISO 9660) only; the test variant also reads tar and zip fixtures.
    archive_read_support_format_iso9660(reader.get());
    if (acceptsTestArchiveFormats()) {
        archive_read_support_format_tar(reader.get());
        archive_read_support_format_zip(reader.get());
    }
    if (archive_read_open_fd(reader.get(), imageFd, 64 * 1024) != ARCHIVE_OK) {
        throw NativeFailure(archiveError(reader.get(), "it could not be opened"));
    }
    return reader;
}

DiskWriter openDiskWriter() {
    DiskWriter writer(archive_write_disk_new());
    if (!writer || archive_write_disk_set_options(writer.get(), extractFlags) != ARCHIVE_OK) {
        throw NativeFailure("libarchive could not create a disk writer");
    }
    return writer;
}

// What an image may expand to. The depth is the one the signature check accepts; the bytes
// are bounded by the image's own size, since an image stores its files uncompressed.
struct Budget {
    static constexpr size_t maxEntries = 100000;
    static constexpr size_t maxDepth = 256;
    static constexpr size_t maxPathBytes = 1024;
    int64_t maxBytes = 0;

    size_t entries = 0;
    int64_t bytes = 0;
};

int64_t byteBudgetFor(int64_t imageSize) {
    return 2 * imageSize + (1 << 20);
}

void spend(Budget& budget, const std::string& path, int64_t size) {
    if (++budget.entries > Budget::maxEntries) {
        throw NativeFailure("it holds more than " + std::to_string(Budget::maxEntries) +
                            " entries");
    }
    if (path.size() > Budget::maxPathBytes) {
        throw NativeFailure("the entry \"" + path.substr(0, 64) + "...\" has a path longer than " +
                            std::to_string(Budget::maxPathBytes) + " bytes");
    }
    if (pathComponents(path).size() > Budget::maxDepth) {
        throw NativeFailure("the entry \"" + path.substr(0, 64) + "...\" lies deeper than " +
                            std::to_string(Budget::maxDepth) + " folders");
    }
    budget.bytes += size > 0 ? size : 0;
    if (budget.bytes > budget.maxBytes) {
        throw NativeFailure("its files would take more than " + std::to_string(budget.maxBytes) +
                            " bytes, far more than the image itself holds");
    }
}

// An entry at path replaces whatever was there: it and anything below it is no longer a file
// that a hard link may join.
void forgetFilesAt(std::set<std::string>& files, const std::string& path) {
    files.erase(path);
    const std::string below = path + "/";
    for (auto it = files.lower_bound(below); it != files.end() && it->starts_with(below);) {
        it = files.erase(it);
    }
}

// Checks one entry and rewrites its names into normal form. Returns false for the entry of
// the image's root folder, which is the mount point itself and is not written. files holds the
// paths that are regular files right now: a later entry of the same path may replace one.
bool acceptEntry(archive_entry* entry, std::set<std::string>& files, Budget& budget) {
    const char* rawPath = archive_entry_pathname(entry);
    const std::string shownPath = rawPath != nullptr ? rawPath : "";
    try {
        const std::string path = normalEntryPath(shownPath);
        if (path.empty()) {
            return false;
        }
        spend(budget, path, archive_entry_size(entry));
        archive_entry_set_pathname(entry, path.c_str());
        // Never a setuid or setgid program, whoever extracts the image; this holds for hard-link
        // entries too, which may carry data and a mode of their own.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & ~(S_ISUID | S_ISGID));
        forgetFilesAt(files, path);
        if (const char* linkTarget = archive_entry_hardlink(entry)) {
            // A hard link may only join files of this image that are already extracted; a
            // link to a symlink would move that symlink to another depth.
            std::string target;
            try {
                target = normalEntryPath(linkTarget);
            } catch (const NativeFailure&) {
                throw NativeFailure("it is a hard link to \"" + std::string(linkTarget) +
                                    "\", which leads outside the image");
            }
            if (!files.contains(target)) {
                throw NativeFailure("it is a hard link to \"" + std::string(linkTarget) +
                                    "\", which is not a file of the image");
            }
            archive_entry_set_hardlink(entry, target.c_str());
            files.insert(path);
            return true;
        }
        switch (archive_entry_filetype(entry)) {
            case AE_IFDIR:
                break;
            case AE_IFREG:
                files.insert(path);
                break;
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                checkSymlinkTarget(path, target != nullptr ? target : "");
                break;
            }
            default:
                throw NativeFailure(
                    "it is a special file (FIFO, device or socket), which an image may not "
                    "hold");
        }
        return true;
    } catch (const NativeFailure& failure) {
        throw NativeFailure("the entry \"" + shownPath + "\" is refused: " + failure.what());
    }
}

void copyEntryData(archive* reader, archive* writer, const std::string& path) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return;
        }
        if (status != ARCHIVE_OK) {
            throw NativeFailure("the data of \"" + path +
                                "\" could not be read: " + archiveError(reader, "read error"));
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            throw NativeFailure("\"" + path +
                                "\" could not be written: " + archiveError(writer, "write error"));
        }
    }
}

// Extracts into the working directory.
void extractHere(int imageFd, int64_t imageSize) {
    const ArchiveReader reader = openReader(imageFd);
    const DiskWriter writer = openDiskWriter();
    std::set<std::string> files;
    Budget budget;
    budget.maxBytes = byteBudgetFor(imageSize);
    size_t written = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            throw NativeFailure(archiveError(reader.get(), "it could not be read"));
        }
        if (!acceptEntry(entry, files, budget)) {
            continue;
        }
        const std::string path = archive_entry_pathname(entry);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            throw NativeFailure("\"" + path + "\" could not be extracted: " +
                                archiveError(writer.get(), "write error"));
        }
        if (archive_entry_size(entry) > 0) {
            copyEntryData(reader.get(), writer.get(), path);
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            throw NativeFailure("\"" + path + "\" could not be extracted: " +
                                archiveError(writer.get(), "write error"));
        }
        ++written;
    }
    // Folder modes and times are set here, after their contents.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        throw NativeFailure("the extraction could not be finished: " +
                            archiveError(writer.get(), "write error"));
    }
    if (written == 0) {
        throw NativeFailure("it holds no files");
    }
}

// Fails early when the folder's file system has not room for the image's contents.
void checkFreeSpace(const std::string& destination, int64_t imageSize) {
    struct statvfs space {};
    if (::statvfs(destination.c_str(), &space) != 0) {
        return;  // nothing known; the writes themselves will tell
    }
    const auto available =
        static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
    if (available < imageSize) {
        throw NativeFailure("there is not enough free space to attach it (" +
                            std::to_string(imageSize) + " bytes needed, " +
                            std::to_string(available) + " available in " + destination + ")");
    }
}

void extractOnOwnThread(int imageFd, int64_t imageSize, std::string destination,
                        std::exception_ptr& failure) {
    try {
        // libarchive's secure extraction needs relative names, so it extracts into the working
        // directory. That is process-wide; this thread unshares it and moves alone.
        if (::unshare(CLONE_FS) != 0) {
            throw NativeFailure("a private working directory could not be set up: " +
                                errnoText(errno));
        }
        if (::chdir(destination.c_str()) != 0) {
            throw NativeFailure("could not enter " + destination + ": " + errnoText(errno));
        }
        extractHere(imageFd, imageSize);
    } catch (...) {
        failure = std::current_exception();
    }
}

}  // namespace

void extractImage(int imageFd, int64_t imageSize, const std::string& destination) {
    checkFreeSpace(destination, imageSize);
    std::exception_ptr failure;
    std::thread worker(extractOnOwnThread, imageFd, imageSize, destination, std::ref(failure));
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace qm::native
