// Opening a path inside a bundle's folder: it reaches only what lies below the folder, through
// no symlink, with openat2 and with the walk that stands in for it on older kernels alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/open_beneath.h"
#include "support/scratch_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

using OpenFunction = int (*)(int, const std::string&, int, mode_t);

// All three implementations share one signature, so a plain function pointer lets the same test
// body drive each of them. The name becomes the first half of the test name.
struct Way {
    const char* name;
    OpenFunction open;
};

// The lambda in the last row captures nothing, so it converts to the function pointer that Way
// stores.
const Way ways[] = {
    {"Openat2", detail::openBeneathWithOpenat2},
    {"Walk", detail::openBeneathByWalking},
    {"Chosen", [](int root, const std::string& path, int flags,
                  mode_t mode) { return openBeneath(root, path, flags, mode); }},
};

// The path is resolved from the bundle folder. A false opens asks only for a negative result; the
// test does not compare which error was reported.
struct PathCase {
    const char* name;
    const char* path;
    bool opens;
};

// The bundle: Contents/Resources/file, Contents/Linked -> Resources (a folder linked inside),
// Contents/Outside -> the folder beside the bundle, Contents/Resources/link -> file.
const PathCase pathCases[] = {
    {"PlainFile", "Contents/Resources/file", true},
    {"ThroughALinkedFolderInside", "Contents/Linked/file", false},
    {"ThroughALinkedFolderOutside", "Contents/Outside/secret", false},
    {"ALinkAsTheLastComponent", "Contents/Resources/link", false},
    {"UpAndBackIn", "Contents/../Contents/Resources/file", false},
    {"AboveTheFolder", "../outside/secret", false},
    {"Absolute", "/etc/hostname", false},
};

class OpenBeneathTest : public ::testing::TestWithParam<std::tuple<Way, PathCase>> {
protected:
    void SetUp() override {
        fs::create_directories(_scratch / "bundle/Contents/Resources");
        fs::create_directories(_scratch / "outside");
        std::ofstream(_scratch / "bundle/Contents/Resources/file") << "inside";
        std::ofstream(_scratch / "outside/secret") << "outside";
        // The target is relative to Contents, so this link never leaves the bundle. Its case is
        // still refused, which shows that the rule is "no link" and not merely "no escape".
        fs::create_directory_symlink("Resources", _scratch / "bundle/Contents/Linked");
        fs::create_directory_symlink(_scratch / "outside", _scratch / "bundle/Contents/Outside");
        fs::create_symlink("file", _scratch / "bundle/Contents/Resources/link");
        // If this open fails, the assertion ends SetUp and the test body is not run, but TearDown
        // still is.
        _root = ::open((_scratch / "bundle").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(_root, 0);
    }
    void TearDown() override { ::close(_root); }

    test::ScratchFolder _scratch;
    int _root = -1;
};

TEST_P(OpenBeneathTest, ReachesOnlyWhatLiesBelowThroughNoLink) {
    const auto& [way, path] = GetParam();

    const int fd = way.open(_root, path.path, O_RDONLY | O_CLOEXEC, 0);
    // Saved at once, because closing, reading or streaming a message may overwrite errno before it
    // is examined.
    const int error = errno;
    if (fd < 0 && error == ENOSYS) {
        GTEST_SKIP() << "this kernel has no openat2";
    }

    if (path.opens) {
        ASSERT_GE(fd, 0) << std::strerror(error);
        char text[16] = {};
        // At most 15 of the 16 zeroed bytes are filled, so the text stays terminated. "inside" has
        // 6 bytes, while the file beside the bundle would give 7.
        EXPECT_EQ(::read(fd, text, sizeof text - 1), 6);
        EXPECT_STREQ(text, "inside");
        ::close(fd);
    } else {
        EXPECT_LT(fd, 0);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Three ways times seven paths give 21 tests, named like "Walk_AboveTheFolder". GoogleTest needs
// these names to be unique.
INSTANTIATE_TEST_SUITE_P(WaysAndPaths, OpenBeneathTest,
                         ::testing::Combine(::testing::ValuesIn(ways),
                                            ::testing::ValuesIn(pathCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A file created below the folder, as an update's assembly creates its files.
TEST(OpenBeneathCreate, CreatesBelowTheFolderAndNotThroughALink) {
    test::ScratchFolder scratch;
    fs::create_directories(scratch / "bundle/Contents");
    fs::create_directories(scratch / "elsewhere");
    fs::create_directory_symlink(scratch / "elsewhere", scratch / "bundle/Contents/Linked");
    const int root = ::open((scratch / "bundle").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    // With O_EXCL an existing file makes the call fail, so a valid descriptor proves that the file
    // is new.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;

    const int created = openBeneath(root, "Contents/new", flags, 0600);
    const int throughLink = openBeneath(root, "Contents/Linked/new", flags, 0600);

    EXPECT_GE(created, 0);
    EXPECT_LT(throughLink, 0);
    // A failed call could still have left a file behind, so the link's target folder is examined
    // as well.
    EXPECT_FALSE(fs::exists(scratch / "elsewhere/new"));
    ::close(created);
    ::close(root);
}

}  // namespace
}  // namespace qm
