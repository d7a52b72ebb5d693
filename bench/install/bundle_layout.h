// The application bundle the install bench copies: shaped like a real desktop application
// (main executable, frameworks with versioned folders and their symlinks, dylibs, helpers,
// localisations, help pages and thousands of small assets), about 300 MiB in about 5,000 files.
// The layout is the same on every run, so figures of different runs compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::bench {

struct BundleFile {
    std::string path;  // relative to the bundle folder
    std::uint64_t size = 0;
    bool executable = false;
};

struct BundleLink {
    std::string path;    // relative to the bundle folder
    std::string target;  // relative to the link's own folder, resolving inside the bundle
};

struct BundleLayout {
    std::vector<BundleFile> files;
    std::vector<BundleLink> links;

    std::uint64_t totalBytes() const;
    // A digest of every path, size, mode and link target, and of how file contents are made:
    // bench data written from another layout shows a different fingerprint.
    std::string fingerprint() const;
};

inline constexpr std::uint64_t benchBundleBytes = 300ULL << 20;

// The bench's bundle: file sizes add up to exactly benchBundleBytes.
BundleLayout benchBundleLayout();

}  // namespace qm::bench
