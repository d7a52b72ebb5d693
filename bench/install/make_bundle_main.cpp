// qm-bench-bundle <bundle folder>: writes the install bench's application bundle (unsigned).
// qm-bench-bundle --fingerprint: prints the layout's fingerprint, to tell stale bench data.
#include <cstdio>
#include <cstring>

#include "bundle_layout.h"
#include "bundle_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: qm-bench-bundle <new bundle folder>\n"
                     "       qm-bench-bundle --fingerprint\n");
        return 2;
    }
    const qm::bench::BundleLayout layout = qm::bench::benchBundleLayout();
    if (std::strcmp(argv[1], "--fingerprint") == 0) {
        std::printf("%s\n", layout.fingerprint().c_str());
        return 0;
    }
    try {
        qm::bench::writeBundle(layout, argv[1]);
        std::printf("%s: %zu files, %zu symlinks, %llu bytes\n", argv[1], layout.files.size(),
                    layout.links.size(), static_cast<unsigned long long>(layout.totalBytes()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qm-bench-bundle: %s\n", error.what());
        return 1;
    }
    return 0;
}
