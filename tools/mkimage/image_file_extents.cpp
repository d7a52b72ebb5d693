/*
 * Reads the tree of an ISO 9660 image through libisofs and turns each regular file into a path,
 * mode, offset and size. imageFileExtents() starts the library, checks the path, builds the data
 * source, read options and image, and hands the root folder to an ExtentLister, which walks it
 * depth first and gathers extents until take() gives them away sorted. Each libisofs object goes
 * straight into a unique_ptr with its own deleter, so a throw at a later step releases what was
 * already acquired. An unreadable image or a file that cannot be placed ends the walk with
 * ImageReadError, so no partial list is returned.
 */
#include "image_file_extents.h"

#include <libisofs/libisofs.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace qm::mkimage {

namespace {

// Section addresses count blocks of this many bytes: block 20 starts at byte 40960.
constexpr std::uint64_t kSectorSize = 2048;

// Gives back the reference iso_image_new() handed out; the library frees the image when the last
// one goes.
struct ImageUnref {
    void operator()(IsoImage* image) const { iso_image_unref(image); }
};
struct SourceUnref {
    void operator()(IsoDataSource* source) const { iso_data_source_unref(source); }
};
struct ReadOptsFree {
    void operator()(IsoReadOpts* opts) const { iso_read_opts_free(opts); }
};
struct FeaturesFree {
    void operator()(IsoReadImageFeatures* features) const {
        iso_read_image_features_destroy(features);
    }
};
struct IterFree {
    void operator()(IsoDirIter* iter) const { iso_dir_iter_free(iter); }
};
// The library allocates the section array with malloc and leaves it to the caller, so it needs
// free(), not delete.
struct SectionsFree {
    void operator()(iso_file_section* sections) const { std::free(sections); }
};

// The fallback matters because building a std::string from a null pointer is undefined.
std::string reason(int code) {
    const char* text = iso_error_to_msg(code);
    return text != nullptr ? text : "unknown libisofs error";
}

// libisofs keeps global state (message queue, character sets) that is set up once.
void initLibrary() {
    static std::once_flag once;
    // Static, so that a failed start is remembered: call_once does not run the lambda again, and
    // each later call throws the same reason.
    static int status = 0;
    std::call_once(once, [] {
        status = iso_init();
        if (status >= 0) {
            // Errors come back as return codes; nothing is printed to stderr or queued.
            char never[] = "NEVER";
            char prefix[] = "";
            iso_set_msgs_severities(never, never, prefix);
            // Rock Ridge names are taken as the bytes they are, whatever the locale.
            char utf8[] = "UTF-8";
            iso_set_local_charset(utf8, 0);
        }
    });
    if (status < 0) {
        throw ImageReadError("libisofs cannot start: " + reason(status));
    }
}

class ExtentLister {
public:
    ExtentLister(std::string imagePath, std::uint64_t imageSize)
        : _imagePath(std::move(imagePath)), _imageSize(imageSize) {}

    // Recurses with the path so far as prefix, which is empty only at the root: "a" there stays
    // "a", and its child "b" becomes "a/b".
    void addFolder(IsoDir* dir, const std::string& prefix) {
        IsoDirIter* rawIter = nullptr;
        if (iso_dir_get_children(dir, &rawIter) != 1) {
            fail(prefix, "its folder cannot be listed");
        }
        // Owned before the loop, since both fail() and a throw from a deeper folder leave through
        // here.
        const std::unique_ptr<IsoDirIter, IterFree> iter(rawIter);
        IsoNode* node = nullptr;
        while (iso_dir_iter_next(iter.get(), &node) == 1) {
            const std::string name = iso_node_get_name(node);
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            // Names come from the image and are joined with "/", so each must be exactly one
            // component. A root entry named "a/b" would otherwise be listed like file b of folder
            // a, and ".." would point outside the tree.
            if (name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos) {
                fail(path, "its name is not a file name");
            }
            // The node type is what makes the casts below valid; a node must not be cast before it
            // is known.
            switch (iso_node_get_type(node)) {
                case LIBISO_DIR:
                    addFolder(reinterpret_cast<IsoDir*>(node), path);
                    break;
                case LIBISO_FILE:
                    addFile(reinterpret_cast<IsoFile*>(node), path);
                    break;
                default:
                    break;  // symlinks and special files hold no data in the image
            }
        }
    }

    // Moves the list out, so the lister is spent afterwards. Paths compare byte by byte, not
    // folder by folder: "a-b" comes before "a/b" because "-" is the smaller byte.
    std::vector<ImageFileExtent> take() {
        std::sort(_files.begin(), _files.end(),
                  [](const auto& a, const auto& b) { return a.path < b.path; });
        return std::move(_files);
    }

private:
    [[noreturn]] void fail(const std::string& path, const std::string& why) const {
        throw ImageReadError("cannot place " + path + " in the image " + _imagePath + ": " + why);
    }

    void addFile(IsoFile* file, const std::string& path) {
        ImageFileExtent extent;
        extent.path = path;
        // Drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
        // 0100644 becomes 0644.
        extent.mode = iso_node_get_mode(reinterpret_cast<IsoNode*>(file)) & 07777;
        const off_t size = iso_file_get_size(file);
        // Must come before the cast, which would turn -1 into an enormous unsigned size.
        if (size < 0) {
            fail(path, "its size is negative");
        }
        extent.size = static_cast<std::uint64_t>(size);
        int count = 0;
        iso_file_section* rawSections = nullptr;
        const int status = iso_file_get_old_image_sections(file, &count, &rawSections, 0);
        // Takes ownership before the checks, so that fail() does not leak the array.
        const std::unique_ptr<iso_file_section, SectionsFree> sections(rawSections);
        // An empty file needs no extent, so whatever the section query returned for it is ignored
        // and its offset stays 0.
        if (extent.size > 0) {
            if (status != 1 || count < 1) {
                fail(path, "it has no data extent");
            }
            if (count > 1) {
                fail(path, "its data is split into " + std::to_string(count) + " extents");
            }
            // A compressed (zisofs) file records fewer bytes than it holds.
            if (sections.get()[0].size != extent.size) {
                fail(path, "its extent holds " + std::to_string(sections.get()[0].size) +
                               " bytes, not its size " + std::to_string(extent.size));
            }
            // Widened before multiplying: block 2097152 times 2048 is 4 GiB, which would wrap to 0
            // in 32 bits.
            extent.offset = std::uint64_t{sections.get()[0].block} * kSectorSize;
            // Written as a subtraction because offset + size could wrap; the first test keeps the
            // subtraction from going below zero. In an image of 10000 bytes, data at offset 8192
            // may hold at most 1808 bytes.
            if (extent.offset > _imageSize || extent.size > _imageSize - extent.offset) {
                fail(path,
                     "its data ends beyond the image's " + std::to_string(_imageSize) + " bytes");
            }
        }
        _files.push_back(std::move(extent));
    }

    std::string _imagePath;
    std::uint64_t _imageSize;
    std::vector<ImageFileExtent> _files;
};

}  // namespace

std::vector<ImageFileExtent> imageFileExtents(const std::string& imagePath) {
    initLibrary();
    std::error_code error;
    // The error_code overload reports failure through error, tested below, instead of throwing a
    // filesystem exception that callers of this function do not expect.
    const std::string absolute = std::filesystem::absolute(imagePath, error).string();
    struct stat status {};
    if (error || ::stat(absolute.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw ImageReadError("the image " + imagePath + " is not a readable file");
    }

    IsoDataSource* rawSource = nullptr;
    int result = iso_data_source_new_from_file(absolute.c_str(), &rawSource);
    if (result < 0) {
        throw ImageReadError("cannot open the image " + imagePath + ": " + reason(result));
    }
    // Declared before the image, so it is destroyed after it: the image never outlives the source
    // it was imported from.
    const std::unique_ptr<IsoDataSource, SourceUnref> source(rawSource);
    IsoReadOpts* rawOpts = nullptr;
    if ((result = iso_read_opts_new(&rawOpts, 0)) < 0) {
        throw ImageReadError("libisofs cannot read images: " + reason(result));
    }
    const std::unique_ptr<IsoReadOpts, ReadOptsFree> opts(rawOpts);
    // Only the Rock Ridge tree counts: Joliet and ISO 9660:1999 names are not the files' names.
    iso_read_opts_set_no_joliet(opts.get(), 1);
    iso_read_opts_set_no_iso1999(opts.get(), 1);
    // ACLs, extended attributes and checksums have no place in an ImageFileExtent, so they are not
    // loaded.
    iso_read_opts_set_no_aaip(opts.get(), 1);
    iso_read_opts_set_no_md5(opts.get(), 1);
    // Same character set as the local one chosen in initLibrary(); if the two differed, names
    // would be converted on import.
    iso_read_opts_set_input_charset(opts.get(), "UTF-8");

    IsoImage* rawImage = nullptr;
    if ((result = iso_image_new("", &rawImage)) < 0) {
        throw ImageReadError("libisofs cannot read images: " + reason(result));
    }
    const std::unique_ptr<IsoImage, ImageUnref> image(rawImage);
    IsoReadImageFeatures* rawFeatures = nullptr;
    result = iso_image_import(image.get(), source.get(), opts.get(), &rawFeatures);
    // Wrapped before result is tested, so the throw below releases it too; a pointer still null is
    // simply not freed.
    const std::unique_ptr<IsoReadImageFeatures, FeaturesFree> features(rawFeatures);
    if (result < 0) {
        throw ImageReadError("cannot read the image " + imagePath +
                             " as ISO 9660: " + reason(result));
    }
    if (!iso_read_image_features_rr_loaded(features.get())) {
        throw ImageReadError("the image " + imagePath +
                             " has no Rock Ridge names; its files cannot be found by name");
    }
    ExtentLister lister(imagePath, static_cast<std::uint64_t>(status.st_size));
    lister.addFolder(iso_image_get_root(image.get()), std::string());
    return lister.take();
}

}  // namespace qm::mkimage
