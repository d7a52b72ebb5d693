/*
 * Builds, in memory only, the lists of files and symlinks that make up the bench's application
 * bundle. benchBundleLayout starts from the large fixed files and the links, then expands the
 * group table into thousands of small files, whose sizes are drawn, scaled and corrected until the
 * whole adds up to benchBundleBytes. Some links point at files that the group table generates, so
 * names and counts in the two places must change together. The fingerprint walks the finished
 * lists in order, so the order of entries counts as well as their content.
 */
#include "bundle_layout.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "size_source.h"

namespace qm::bench {

namespace {

constexpr std::uint64_t KiB = 1ULL << 10;
constexpr std::uint64_t MiB = 1ULL << 20;

// A group of small files: count names below folder, sizes spread log-uniformly over
// [minSize, maxSize] like real assets (many tiny, few large).
struct SmallGroup {
    std::string folder;
    std::vector<std::string> subfolders;  // one level of subfolders; empty: files directly below
    // Files in each subfolder, or in folder itself when there are none: 20 subfolders with 120
    // each make 2,400 files.
    int perFolder = 0;
    std::string stem;
    std::string extension;
    // Bounds before scaling; final sizes may fall outside them.
    std::uint64_t minSize = 0;
    std::uint64_t maxSize = 0;
};

// Shared by the group table and links(), so that the default images land in the folders that hold
// the generated ones.
const std::string flutterAssets =
    "Contents/Frameworks/App.framework/Versions/A/Resources/flutter_assets";

// Counts from 0: the stem "kind" with a count of 3 gives kind0, kind1 and kind2. A count of 0
// gives an empty list, which a SmallGroup takes to mean files directly below its folder.
std::vector<std::string> numbered(std::string_view stem, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(std::string(stem) + std::to_string(i));
    }
    return names;
}

std::vector<SmallGroup> smallGroups() {
    // Must not contain "en": links() makes en.lproj a symlink to Base.lproj, and a folder of that
    // name would clash with it.
    const std::vector<std::string> locales{
        "Base",  "ar",     "ca", "cs", "da", "de", "el", "en_AU", "en_GB",
        "es",    "es_419", "fi", "fr", "he", "hi", "hr", "hu",    "id",
        "it",    "ja",     "ko", "ms", "nb", "nl", "pl", "pt",    "pt_PT",
        "ro",    "ru",     "sk", "sv", "th", "tr", "uk", "vi",    "zh_CN",
        "zh_HK", "zh_TW",  "bg", "et", "lt", "lv", "sl", "sr",    "is"};
    std::vector<std::string> lproj;
    for (const std::string& locale : locales) {
        lproj.push_back(locale + ".lproj");
    }
    // The nine groups expand to 4,950 files. The last file of the last group, look99.cube, also
    // absorbs the rounding difference in benchBundleLayout, so a group of larger files belongs at
    // the end.
    return {
        {flutterAssets + "/assets/images", numbered("category", 20), 120, "image", ".png", 600,
         96 * KiB},
        {flutterAssets + "/assets/icons", {}, 400, "icon", ".svg", 200, 8 * KiB},
        {flutterAssets + "/assets/fonts", {}, 30, "font", ".ttf", 40 * KiB, 600 * KiB},
        {flutterAssets + "/shaders", {}, 40, "shader", ".frag", 1 * KiB, 24 * KiB},
        {flutterAssets + "/packages", numbered("package", 15), 40, "asset", ".json", 300, 48 * KiB},
        {"Contents/Resources", lproj, 4, "Strings", ".strings", 400, 40 * KiB},
        {"Contents/Resources/help", numbered("section", 12), 60, "page", ".html", 2 * KiB,
         64 * KiB},
        {"Contents/Resources/presets", numbered("kind", 8), 60, "preset", ".qmpreset", 500,
         8 * KiB},
        {"Contents/Resources/lut", {}, 100, "look", ".cube", 30 * KiB, 400 * KiB},
    };
}

// Fixed files: the executables, frameworks, dylibs and helpers that make up most of the bytes.
std::vector<BundleFile> fixedFiles() {
    // With the dylibs below, these come to about 218 MiB. They must stay under benchBundleBytes,
    // because the small files share what is left and the unsigned subtraction there would wrap.
    std::vector<BundleFile> files{
        {"Contents/Info.plist", 2 * KiB, false},
        {"Contents/PkgInfo", 8, false},
        {"Contents/MacOS/Quillmere", 56 * MiB, true},
        {"Contents/Frameworks/FlutterMacOS.framework/Versions/A/FlutterMacOS", 88 * MiB, true},
        {"Contents/Frameworks/FlutterMacOS.framework/Versions/A/Resources/icudtl.dat", 10 * MiB,
         false},
        {"Contents/Frameworks/FlutterMacOS.framework/Versions/A/Resources/Info.plist", 1 * KiB,
         false},
        {"Contents/Frameworks/App.framework/Versions/A/App", 42 * MiB, true},
        {"Contents/Frameworks/App.framework/Versions/A/Resources/Info.plist", 1 * KiB, false},
        {"Contents/Helpers/quillmere-thumbnailer", 4 * MiB, true},
        {"Contents/Helpers/quillmere-crash-handler", 3 * MiB, true},
        {"Contents/Resources/AppIcon.icns", 1536 * KiB, false},
    };
    const std::array<std::pair<const char*, std::uint64_t>, 12> dylibs{{
        {"Core", 3 * MiB},
        {"Foundation", 2 * MiB},
        {"Dispatch", 800 * KiB},
        {"ObjectiveC", 300 * KiB},
        {"Darwin", 500 * KiB},
        {"CoreGraphics", 1 * MiB},
        {"Metal", 1200 * KiB},
        {"QuartzCore", 700 * KiB},
        {"AppKit", 2500 * KiB},
        {"IOKit", 400 * KiB},
        {"os", 600 * KiB},
        {"simd", 900 * KiB},
    }};
    for (const auto& [name, size] : dylibs) {
        files.push_back(
            {std::string("Contents/Frameworks/libswift") + name + ".dylib", size, true});
    }
    return files;
}

std::vector<BundleLink> links() {
    std::vector<BundleLink> result;
    for (const char* framework : {"FlutterMacOS", "App"}) {
        const std::string root = std::string("Contents/Frameworks/") + framework + ".framework";
        // The real files are in Versions/A and the top-level names go through Current, so
        // App.framework/App leads to Versions/Current/App and from there to Versions/A/App.
        result.push_back({root + "/Versions/Current", "A"});
        result.push_back({root + "/" + framework, std::string("Versions/Current/") + framework});
        result.push_back({root + "/Resources", "Versions/Current/Resources"});
    }
    // Default images per category, as asset catalogues alias them.
    for (const std::string& category : numbered("category", 20)) {
        // image0.png exists because the files of each category are numbered from 0. The count of
        // 20 has to match the group table, or links would appear in folders without images.
        result.push_back(
            {flutterAssets + "/assets/images/" + category + "/default.png", "image0.png"});
    }
    result.push_back({"Contents/Resources/en.lproj", "Base.lproj"});
    return result;
}

}  // namespace

std::uint64_t BundleLayout::totalBytes() const {
    // Symlinks add nothing to the total.
    std::uint64_t total = 0;
    for (const BundleFile& file : files) {
        total += file.size;
    }
    return total;
}

std::string BundleLayout::fingerprint() const {
    // Raise when bundle_writer.cpp changes how it makes file contents.
    constexpr int contentScheme = 1;
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    const auto add = [&hash](const std::string& text) {
        for (const char c : text) {
            // The cast keeps bytes above 0x7f from sign-extending into the high bits where char is
            // signed, which would make the digest depend on the platform. The product wraps modulo
            // 2^64.
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        }
        // Ends each text with a byte that UTF-8 never contains, so that "ab" followed by "c"
        // hashes differently from "a" followed by "bc".
        hash = (hash ^ 0xffU) * 0x100000001b3ULL;
    };
    add(std::to_string(contentScheme));
    for (const BundleFile& file : files) {
        add(file.path + ':' + std::to_string(file.size) + (file.executable ? ":x" : ":-"));
    }
    for (const BundleLink& link : links) {
        add(link.path + "->" + link.target);
    }
    // Room for sixteen hex digits and the terminating null; zero padding keeps the length
    // constant.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

BundleLayout benchBundleLayout() {
    BundleLayout layout{fixedFiles(), links()};
    // Taken before any small file is added, as it decides how many bytes are left for them.
    const std::uint64_t fixedBytes = layout.totalBytes();

    std::vector<BundleFile> small;
    // One source serves all groups in turn, so the layout repeats only while it yields the same
    // sequence for the same calls.
    SizeSource sizes;
    for (const SmallGroup& group : smallGroups()) {
        // A group without subfolders gets one empty name, so the loop below still runs once for
        // it.
        const std::vector<std::string> folders =
            group.subfolders.empty() ? std::vector<std::string>{""} : group.subfolders;
        for (const std::string& subfolder : folders) {
            const std::string folder =
                subfolder.empty() ? group.folder : group.folder + "/" + subfolder;
            for (int i = 0; i < group.perFolder; ++i) {
                small.push_back({folder + "/" + group.stem + std::to_string(i) + group.extension,
                                 sizes.between(group.minSize, group.maxSize), false});
            }
        }
    }

    // Scale the small files so that the whole bundle is exactly benchBundleBytes; the last file
    // takes the rounding remainder.
    std::uint64_t smallBytes = 0;
    for (const BundleFile& file : small) {
        smallBytes += file.size;
    }
    // For example, sizes 3, 3 and 3 that must fill 10 bytes give a scale of about 1.11; each
    // truncates back to 3, and the remainder of 1 makes the last file 4.
    const double scale =
        static_cast<double>(benchBundleBytes - fixedBytes) / static_cast<double>(smallBytes);
    // Signed, because the one-byte minimum below can push the sum past the target and the
    // remainder below zero.
    std::int64_t remainder = static_cast<std::int64_t>(benchBundleBytes - fixedBytes);
    for (BundleFile& file : small) {
        file.size = std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>(static_cast<double>(file.size) * scale));
        remainder -= static_cast<std::int64_t>(file.size);
    }
    small.back().size =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(small.back().size) + remainder);

    // Appended after scaling, so the fixed files keep their exact sizes and come first.
    layout.files.insert(layout.files.end(), small.begin(), small.end());
    return layout;
}

}  // namespace qm::bench
