// Attaching and detaching images through the C ABI: what an honest image keeps (modes,
// symlinks), what a hostile or broken one is refused for, and that a refusal leaves nothing.
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "image_writer.h"
#include "support/archive_builder.h"
#include "support/environment_override.h"
#include "support/file_layout.h"
#include "support/native_reply.h"
#include "support/scratch_folder.h"

namespace qm::native::testing {
namespace {

using ::testing::HasSubstr;
using Kind = ArchiveEntrySpec::Kind;
using qm::test::EnvironmentOverride;
using qm::test::ScratchFolder;

// Each test gets its own temporary directory, where mount points are made, so "nothing left
// behind" can be checked by looking at it.
class ImageAttachTest : public ::testing::Test {
protected:
    // Runs before each test body. The folder has to exist before TMPDIR names it, and makeFolder
    // sets 0755 with chmod, so the umask of the test run has no influence.
    void SetUp() override {
        makeFolder(temporary(), 0755);
        _tmpdir.emplace("TMPDIR", temporary());
    }

    // Images and their source content are written beside this folder, not in it, so a listing of
    // it shows what attaching made and nothing of the test's own input.
    std::string temporary() const { return _scratch / "tmp"; }

    // The sample bundle at the top level of an image of the given kind.
    std::string sampleImage(const std::string& kind) {
        const std::string image = _scratch / ("sample." + kind);
        if (kind == "iso") {
            // The ISO is made from a real tree on disk, the archives from the list below. Both
            // must describe the same modes, contents and symlink, because one set of expectations
            // is checked against all three kinds.
            writeSampleBundle(_scratch / "content/Quillmere.app");
            mkimage::writeIsoImage(_scratch / "content", image);
        } else {
            writeArchive(image, kind == "tar" ? ArchiveFormat::Tar : ArchiveFormat::Zip,
                         {{"Quillmere.app/", Kind::Folder, "", 0755, ""},
                          {"Quillmere.app/Contents/", Kind::Folder, "", 0755, ""},
                          {"Quillmere.app/Contents/MacOS/", Kind::Folder, "", 0775, ""},
                          {"Quillmere.app/Contents/MacOS/quillmere", Kind::File, "", 0755,
                           "#!/bin/sh\necho quillmere\n"},
                          {"Quillmere.app/Contents/Info.plist", Kind::File, "", 0644, "<plist/>\n"},
                          {"Quillmere.app/Contents/Current", Kind::Symlink, "MacOS", 0777, ""}});
        }
        return image;
    }

    // Members are destroyed in reverse order, so the TMPDIR override goes before the folder it
    // points into. It is optional so that SetUp can create it once that folder exists.
    ScratchFolder _scratch;
    std::optional<EnvironmentOverride> _tmpdir;
};

// The parameter is the image kind that sampleImage expects; a value other than "iso" or "tar"
// there yields a zip.
class AcceptedImageTest : public ImageAttachTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(AcceptedImageTest, KeepsModesAndSymlinksInAPrivateMountPoint) {
    const NativeReply reply = mountImage(sampleImage(GetParam()));
    ASSERT_EQ(reply.status, 0) << reply.text;
    const std::string mountPoint = reply.text;
    // The mount point must be a direct child of TMPDIR, otherwise the tests that list that folder
    // to prove a clean refusal would prove nothing.
    EXPECT_EQ(std::filesystem::path(mountPoint).parent_path(), temporary());
    EXPECT_EQ(modeOf(mountPoint), 0700);
    struct stat status {};
    // lstat looks at the entry itself, and the file has to belong to the effective user of the
    // test rather than to an owner named by the image.
    ASSERT_EQ(::lstat((mountPoint + "/Quillmere.app/Contents/MacOS/quillmere").c_str(), &status),
              0);
    EXPECT_EQ(status.st_uid, ::geteuid());

    const std::string contents = mountPoint + "/Quillmere.app/Contents";
    EXPECT_EQ(modeOf(contents + "/MacOS/quillmere"), 0755);
    EXPECT_EQ(modeOf(contents + "/Info.plist"), 0644);
    // The group write bit is the point here: under the common umask 022 a folder created with 0775
    // ends up as 0755, so this fails if the mode is not set explicitly after creation.
    EXPECT_EQ(modeOf(contents + "/MacOS"), 0775);
    // The stored target text is compared first; reading through the link then shows that it
    // resolves inside the mount point, from Current/quillmere to MacOS/quillmere.
    EXPECT_EQ(symlinkTarget(contents + "/Current"), "MacOS");
    EXPECT_EQ(readFile(contents + "/Current/quillmere"), "#!/bin/sh\necho quillmere\n");

    EXPECT_EQ(detachImage(mountPoint).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, AcceptedImageTest, ::testing::Values("iso", "tar", "zip"));

// An image whose first entry is harmless and whose second is not: the refusal must also remove
// what the first one wrote.
struct HostileEntryCase {
    // Also used as the suffix of the test name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    ArchiveEntrySpec entry;
    const char* reason;  // part of the message

    // GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
    // would show the raw bytes of the struct.
    friend void PrintTo(const HostileEntryCase& c, std::ostream* out) { *out << c.name; }
};

class HostileImageTest : public ImageAttachTest,
                         public ::testing::WithParamInterface<HostileEntryCase> {};

TEST_P(HostileImageTest, IsRefusedAndLeavesNothingBehind) {
    const std::string image = _scratch / "hostile.tar";
    // The entry under test comes last, so extraction has already written a folder and a file when
    // the refusal happens, and there is something to clean up.
    writeArchive(image, ArchiveFormat::Tar,
                 {{"Quillmere.app/", Kind::Folder, "", 0755, ""},
                  {"Quillmere.app/harmless", Kind::File, "", 0644, "first"},
                  GetParam().entry});

    const NativeReply reply = mountImage(image);

    EXPECT_EQ(reply.status, 1);
    EXPECT_THAT(reply.text, HasSubstr(image));
    EXPECT_THAT(reply.text, HasSubstr(GetParam().reason));
    EXPECT_THAT(entriesOf(temporary()), ::testing::IsEmpty());
    // From a mount point tmp/M, "../escaped" would land in tmp/escaped, which the listing above
    // catches. This looks one level higher, beside the temporary folder.
    EXPECT_FALSE(exists(_scratch / "escaped"));
}

// Symlink targets count from the link's own folder, hard-link targets from the image's root. So
// "../../escaped" in Quillmere.app climbs one level above the root, and "../escaped" as a hard
// link does the same. By its text alone "harmless/../.." only returns to the root, yet it must be
// refused as well: what ".." means after a name depends on what that name is on disk.
INSTANTIATE_TEST_SUITE_P(
    Entries, HostileImageTest,
    ::testing::Values(
        HostileEntryCase{"DotDot", {"../escaped", Kind::File, "", 0644, "x"}, "\"..\""},
        HostileEntryCase{
            "DotDotInside", {"Quillmere.app/../../escaped", Kind::File, "", 0644, "x"}, "\"..\""},
        HostileEntryCase{"AbsolutePath", {"/tmp/escaped", Kind::File, "", 0644, "x"}, "absolute"},
        HostileEntryCase{"SymlinkUpwards",
                         {"Quillmere.app/link", Kind::Symlink, "../../escaped", 0777, ""},
                         "outside the image"},
        HostileEntryCase{"SymlinkAbsolute",
                         {"Quillmere.app/link", Kind::Symlink, "/etc/passwd", 0777, ""},
                         "outside the image"},
        HostileEntryCase{"SymlinkDotDotAfterName",
                         {"Quillmere.app/link", Kind::Symlink, "harmless/../..", 0777, ""},
                         "outside the image"},
        HostileEntryCase{"Fifo", {"Quillmere.app/pipe", Kind::Fifo, "", 0644, ""}, "special file"},
        HostileEntryCase{
            "Device", {"Quillmere.app/null", Kind::Device, "", 0666, ""}, "special file"},
        HostileEntryCase{"HardLinkAbsolute",
                         {"Quillmere.app/passwd", Kind::HardLink, "/etc/passwd", 0644, ""},
                         "hard link to \"/etc/passwd\", which leads outside the image"},
        HostileEntryCase{"HardLinkUpwards",
                         {"Quillmere.app/up", Kind::HardLink, "../escaped", 0644, ""},
                         "which leads outside the image"},
        HostileEntryCase{"HardLinkToMissing",
                         {"Quillmere.app/up", Kind::HardLink, "Quillmere.app/none", 0644, ""},
                         "not a file of the image"}),
    [](const auto& info) { return std::string(info.param.name); });

// A symlink inside the image is fine, but writing through it is not.
TEST_F(ImageAttachTest, RefusesAFileWrittenThroughAnInnerSymlink) {
    const std::string image = _scratch / "through.tar";
    // The link to "sub" is acceptable by itself, so only the last entry can cause the refusal.
    // Followed, it would end up as Quillmere.app/sub/file, still inside the image, and it is
    // refused even so.
    writeArchive(image, ArchiveFormat::Tar,
                 {{"Quillmere.app/", Kind::Folder, "", 0755, ""},
                  {"Quillmere.app/sub/", Kind::Folder, "", 0755, ""},
                  {"Quillmere.app/link", Kind::Symlink, "sub", 0777, ""},
                  {"Quillmere.app/link/file", Kind::File, "", 0644, "x"}});

    const NativeReply reply = mountImage(image);

    EXPECT_EQ(reply.status, 1);
    // The message has to name the entry that was written through the link, not just the image.
    EXPECT_THAT(reply.text, HasSubstr("Quillmere.app/link/file"));
    EXPECT_THAT(entriesOf(temporary()), ::testing::IsEmpty());
}

// Links and hard links that stay inside are kept: the rules refuse only what may lead out.
TEST_F(ImageAttachTest, KeepsLinksThatStayInside) {
    const std::string image = _scratch / "inside.tar";
    // No folder entries are listed, so the parents have to be created on the way.
    // "../MacOS/quillmere" counts from Contents/Resources and gives Contents/MacOS/quillmere; the
    // "." in the second target must be tolerated; the hard link names its target from the image's
    // root.
    writeArchive(
        image, ArchiveFormat::Tar,
        {{"Quillmere.app/Contents/MacOS/quillmere", Kind::File, "", 0755, "run"},
         {"Quillmere.app/Contents/Resources/up", Kind::Symlink, "../MacOS/quillmere", 0777, ""},
         {"Quillmere.app/top", Kind::Symlink, "Contents/./MacOS", 0777, ""},
         {"Quillmere.app/copy", Kind::HardLink, "Quillmere.app/Contents/MacOS/quillmere", 0755,
          ""}});

    const NativeReply reply = mountImage(image);

    ASSERT_EQ(reply.status, 0) << reply.text;
    const std::string bundle = reply.text + "/Quillmere.app";
    // Reading through each link proves more than its presence: all three paths must reach the one
    // file that holds "run".
    EXPECT_EQ(readFile(bundle + "/Contents/Resources/up"), "run");
    EXPECT_EQ(readFile(bundle + "/top/quillmere"), "run");
    EXPECT_EQ(readFile(bundle + "/copy"), "run");
    EXPECT_EQ(detachImage(reply.text).status, 0);
}

// An escape through a replaced entry: a file, then a symlink of the same path leading up to the
// image's root, then a hard link to that path, which would make the symlink reachable from a
// shallower place.
TEST_F(ImageAttachTest, RefusesAHardLinkToAPathLaterReplacedByASymlink) {
    const std::string image = _scratch / "replaced.tar";
    // In a/b the target "../.." is the image's root and harmless. Hard-linked as "esc" at the top
    // of a mount point tmp/M, the same text would lead to the parent of tmp. All three paths are
    // plain, so only tracking what a/b/x has become can reveal the problem.
    writeArchive(image, ArchiveFormat::Tar,
                 {{"a/b/x", Kind::File, "", 0644, "file"},
                  {"a/b/x", Kind::Symlink, "../..", 0777, ""},
                  {"esc", Kind::HardLink, "a/b/x", 0644, ""}});

    const NativeReply reply = mountImage(image);

    EXPECT_EQ(reply.status, 1);
    // The path was a file once, but the symlink took its place, so it must no longer count as a
    // valid hard-link target.
    EXPECT_THAT(reply.text, HasSubstr("not a file of the image"));
    EXPECT_THAT(entriesOf(temporary()), ::testing::IsEmpty());
}

TEST_F(ImageAttachTest, DropsSetuidFromAHardLinkCarryingData) {
    const std::string image = _scratch / "setuid.tar";
    // 06755 is setuid (04000) plus setgid (02000) on top of 0755. The first entry creates "tool"
    // with the content "plain", and the link entry then brings its own mode and data.
    writeTarWithDataCarryingHardLink(image, "Quillmere.app/tool", "Quillmere.app/tool-root", 06755,
                                     "#!/bin/sh\nid\n");

    const NativeReply reply = mountImage(image);

    ASSERT_EQ(reply.status, 0) << reply.text;
    // The data carried by the link must arrive, which shows that the entry was really extracted
    // and its mode had a chance to be applied.
    EXPECT_EQ(readFile(reply.text + "/Quillmere.app/tool-root"), "#!/bin/sh\nid\n");
    // Hard-linked names share one inode and therefore one mode, so both names are checked. A
    // missing file fails too: modeOf returns -1, which has both bits set.
    EXPECT_EQ(modeOf(reply.text + "/Quillmere.app/tool-root") & (S_ISUID | S_ISGID), 0);
    EXPECT_EQ(modeOf(reply.text + "/Quillmere.app/tool") & (S_ISUID | S_ISGID), 0);
    EXPECT_EQ(detachImage(reply.text).status, 0);
}

// Images that would expand beyond what an application bundle needs.
struct OversizedImageCase {
    const char* name;
    std::vector<ArchiveEntrySpec> entries;
    ArchiveFormat format;
    // Part of the message. Each budget has its own wording, so a case that trips over a different
    // limit than the intended one fails.
    const char* reason;

    // Prints the name alone, as the entries can run to 100001 items or 8 MiB of content.
    friend void PrintTo(const OversizedImageCase& c, std::ostream* out) { *out << c.name; }
};

// deepPath(2) gives "Quillmere.app/d/d/file". deepPath(256) therefore has 257 folders, one more
// than the limit, but only 13 + 512 + 5 = 530 bytes, so it stays clear of the 1024-byte path
// limit.
std::string deepPath(int depth) {
    std::string path = "Quillmere.app";
    for (int i = 0; i < depth; ++i) {
        path += "/d";
    }
    return path + "/file";
}

// One folder entry over and over: cheap to write and to extract, yet every entry counts.
std::vector<ArchiveEntrySpec> repeatedFolder(std::size_t times) {
    return std::vector<ArchiveEntrySpec>(times, {"Quillmere.app/", Kind::Folder, "", 0755, ""});
}

class OversizedImageTest : public ImageAttachTest,
                           public ::testing::WithParamInterface<OversizedImageCase> {};

TEST_P(OversizedImageTest, IsRefusedWithItsReasonAndLeavesNothing) {
    // One file name serves both formats, so the extension says nothing about what the image holds.
    const std::string image = _scratch / "oversized.img";
    writeArchive(image, GetParam().format, GetParam().entries);

    const NativeReply reply = mountImage(image);

    EXPECT_EQ(reply.status, 1);
    EXPECT_THAT(reply.text, HasSubstr(GetParam().reason));
    EXPECT_THAT(entriesOf(temporary()), ::testing::IsEmpty());
}

// Each case goes beyond one limit: 257 folders against 256, 100001 entries against 100000, and a
// path of 14 + 1100 = 1114 bytes against 1024.
INSTANTIATE_TEST_SUITE_P(
    Budgets, OversizedImageTest,
    ::testing::Values(
        OversizedImageCase{"TooDeep",
                           {{deepPath(256), Kind::File, "", 0644, "x"}},
                           ArchiveFormat::Tar,
                           "deeper than 256 folders"},
        OversizedImageCase{"TooManyEntries", repeatedFolder(100001), ArchiveFormat::Tar,
                           "more than 100000 entries"},
        OversizedImageCase{"PathTooLong",
                           {{"Quillmere.app/" + std::string(1100, 'n'), Kind::File, "", 0644, "x"}},
                           ArchiveFormat::Tar,
                           "longer than 1024 bytes"},
        // Zeros compress to almost nothing: 8 MiB of files from an image of a few KiB.
        OversizedImageCase{
            "FarMoreBytesThanTheImage",
            {{"Quillmere.app/zeros", Kind::File, "", 0644, std::string(8 << 20, '\0')}},
            ArchiveFormat::Zip,
            "far more than the image itself holds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageAttachTest, FailsEarlyWhenTheDiskHasNoRoomForTheImage) {
    // A 256 KiB file cannot fit into the 64 KiB file system mounted below. The image is written
    // outside the temporary folder, so it is not affected by that mount.
    writeFile(_scratch / "content/Quillmere.app/big", std::string(256 * 1024, 'q'), 0644);
    mkimage::writeIsoImage(_scratch / "content", _scratch / "big.iso");
    // Mounting needs privileges that a test run may not have, in which case the test is skipped
    // rather than failed. The mount covers the temporary folder, so mount points are made on the
    // small file system.
    if (::mount("tmpfs", temporary().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
        GTEST_SKIP() << "a small file system cannot be mounted here";
    }

    const NativeReply reply = mountImage(_scratch / "big.iso");
    // Listed before the unmount, since afterwards the path shows the underlying folder again and
    // leftovers on the small file system would go unseen.
    const std::vector<std::string> left = entriesOf(temporary());
    ::umount2(temporary().c_str(), MNT_DETACH);

    EXPECT_EQ(reply.status, 1);
    EXPECT_THAT(reply.text, HasSubstr("not enough free space"));
    EXPECT_THAT(left, ::testing::IsEmpty());
}

TEST_F(ImageAttachTest, RemovesMountPointsThatAnInterruptedRunLeft) {
    // Stands in for a leftover mount point, recognisable by its "qm-image-" prefix and containing
    // a folder without write permission.
    makeFolder(temporary() + "/qm-image-Stale1/Quillmere.app/Contents", 0755);
    ::chmod((temporary() + "/qm-image-Stale1/Quillmere.app/Contents").c_str(), 0555);
    // Lacks the prefix, so the cleaning must leave it alone.
    makeFolder(temporary() + "/unrelated", 0755);

    const NativeReply reply = mountImage(sampleImage("iso"));

    ASSERT_EQ(reply.status, 0) << reply.text;
    // entriesOf sorts its result, so the new mount point comes before "unrelated". The exact list
    // shows both that the stale folder is gone and that nothing else was touched.
    EXPECT_THAT(
        entriesOf(temporary()),
        ::testing::ElementsAre(std::filesystem::path(reply.text).filename().string(), "unrelated"));
    EXPECT_EQ(detachImage(reply.text).status, 0);
}

struct BrokenImageCase {
    // Does double duty as the test name and as the key by which brokenImage chooses what to
    // create.
    const char* name;
    const char* reason;  // part of the message

    friend void PrintTo(const BrokenImageCase& c, std::ostream* out) { *out << c.name; }
};

class BrokenImageTest : public ImageAttachTest,
                        public ::testing::WithParamInterface<BrokenImageCase> {
protected:
    // "Missing" matches no branch on purpose: nothing is created and the returned path leads
    // nowhere.
    std::string brokenImage(const std::string& name) {
        const std::string image = _scratch / "broken.iso";
        if (name == "Truncated") {
            // Big enough that cutting it in half cuts file data, not only padding.
            writeFile(_scratch / "content/Quillmere.app/big", std::string(512 * 1024, 'q'), 0644);
            mkimage::writeIsoImage(_scratch / "content", image);
            std::filesystem::resize_file(image, std::filesystem::file_size(image) / 2);
        } else if (name == "Empty") {
            writeFile(image, "", 0644);
        } else if (name == "NotAnImage") {
            writeFile(image, std::string(4096, 'n'), 0644);
        } else if (name == "Folder") {
            // A folder under the image's name, so the path exists but cannot be read as a file.
            makeFolder(image, 0755);
        }
        return image;
    }
};

TEST_P(BrokenImageTest, IsRefusedWithAMessageNamingIt) {
    const std::string image = brokenImage(GetParam().name);

    const NativeReply reply = mountImage(image);

    EXPECT_EQ(reply.status, 1);
    // Fixes the whole start of the message, including the separator, so the reason is known to
    // follow the path of the image.
    EXPECT_THAT(reply.text, HasSubstr("Could not attach the image " + image + ": "));
    EXPECT_THAT(reply.text, HasSubstr(GetParam().reason));
    EXPECT_THAT(entriesOf(temporary()), ::testing::IsEmpty());
}

// "runcated" and "nrecognized" lack their first letter so that they match whether or not the
// library capitalises the word.
INSTANTIATE_TEST_SUITE_P(Images, BrokenImageTest,
                         ::testing::Values(BrokenImageCase{"Truncated", "runcated"},
                                           BrokenImageCase{"Empty", "empty"},
                                           BrokenImageCase{"NotAnImage", "nrecognized"},
                                           BrokenImageCase{"Missing", "No such file"},
                                           BrokenImageCase{"Folder", "not a regular file"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageAttachTest, DetachRemovesTheMountPointOnceAndOnlyItsOwn) {
    const NativeReply mounted = mountImage(sampleImage("iso"));
    ASSERT_EQ(mounted.status, 0) << mounted.text;
    // Read-only folders in the image must not stop the removal.
    ::chmod((mounted.text + "/Quillmere.app/Contents").c_str(), 0555);

    const NativeReply first = detachImage(mounted.text);
    EXPECT_EQ(first.status, 0) << first.text;
    EXPECT_FALSE(exists(mounted.text));

    // The path was valid once, so the second call must say that it has already been detached,
    // which differs from the answer for a path that was never attached.
    const NativeReply second = detachImage(mounted.text);
    EXPECT_EQ(second.status, 1);
    EXPECT_THAT(second.text, HasSubstr(mounted.text));
    EXPECT_THAT(second.text, HasSubstr("already been detached"));
}

TEST_F(ImageAttachTest, DetachRefusesPathsItDidNotCreate) {
    // Has the prefix and the 0700 mode of a real mount point, so a detach that judged by name or
    // mode would delete it.
    makeFolder(temporary() + "/qm-image-foreign", 0700);
    writeFile(temporary() + "/qm-image-foreign/keep", "keep", 0644);
    // Besides the lookalike, the list holds the root and the folder that contains the mount
    // points, where a wrongly accepted removal would do the greatest damage.
    for (const std::string& path :
         {temporary() + "/qm-image-foreign", std::string("/"), std::string(""), temporary()}) {
        const NativeReply reply = detachImage(path);
        EXPECT_EQ(reply.status, 1) << path;
        EXPECT_THAT(reply.text, HasSubstr("not a mount point attached by this process")) << path;
    }
    EXPECT_TRUE(exists(temporary() + "/qm-image-foreign/keep"));
}

}  // namespace
}  // namespace qm::native::testing
