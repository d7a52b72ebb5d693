// qm-bench-bundle <bundle folder>: writes the install bench's application bundle (unsigned).
#include <cstdio>

#include "bundle_layout.h"
#include "bundle_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qm-bench-bundle <new bundle folder>\n");
        return 2;
    }
    try {
        const qm::bench::BundleLayout layout = qm::bench::benchBundleLayout();
        qm::bench::writeBundle(layout, argv[1]);
        std::printf("%s: %zu files, %zu symlinks, %llu bytes\n", argv[1], layout.files.size(),
                    layout.links.size(), static_cast<unsigned long long>(layout.totalBytes()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qm-bench-bundle: %s\n", error.what());
        return 1;
    }
    return 0;
}
