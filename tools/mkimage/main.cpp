// qm-mkimage <folder> <image>: writes the folder's entries into an ISO 9660 image with strict
// Rock Ridge (modes and symlinks kept), for test fixtures, the demo and releases.
#include <cstdio>

#include "image_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qm-mkimage <folder> <image>\n");
        return 2;
    }
    try {
        qm::mkimage::writeIsoImage(argv[1], argv[2]);
    } catch (const qm::mkimage::ImageWriteError& error) {
        std::fprintf(stderr, "qm-mkimage: %s\n", error.what());
        return 1;
    }
    return 0;
}
