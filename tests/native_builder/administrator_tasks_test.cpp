// cleanOldInstallation and elevatedCp in the test variant's sandbox applications folder: as
// root the library does the work itself; as an ordinary user it hands fixed commands to pkexec.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "image_writer.h"
#include "support/native_reply.h"
#include "support/scratch_folder.h"
#include "support/unprivileged_probe.h"

namespace qm::native::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AdministratorTasksTest : public ::testing::Test {
protected:
    void SetUp() override { applications_ = freshApplicationsFolder(); }

    // A fresh root authorization, one reference, handed to the operation.
    static const void* authorization() {
        const NativeReply reply = getAuth();
        EXPECT_EQ(reply.status, 0) << reply.text;
        return reply.authorization();
    }

    std::string bundle() const { return applications_ + "/Quillmere.app"; }

    ScratchFolder scratch_;
    std::string applications_;
};

// What the applications folder holds under the bundle's name before the removal.
class CleanOldInstallationTest : public AdministratorTasksTest,
                                 public ::testing::WithParamInterface<const char*> {
protected:
    void layOut(const std::string& kind) {
        if (kind == "Bundle") {
            writeSampleBundle(bundle());
            ::chmod((bundle() + "/Contents").c_str(), 0555);  // read-only folders too
        } else if (kind == "SymlinkToElsewhere") {
            makeSymlink(scratch_ / "elsewhere", bundle());
        } else if (kind == "File") {
            writeFile(bundle(), "not a bundle", 0444);
        }
    }
};

TEST_P(CleanOldInstallationTest, RemovesItWithoutFollowingSymlinks) {
    writeFile(scratch_ / "elsewhere/keep", "keep", 0644);
    makeSymlink(scratch_ / "elsewhere", applications_ + "/Other.app");
    layOut(GetParam());

    const NativeReply reply = cleanOldInstallation(authorization());

    EXPECT_EQ(reply.status, 0) << reply.text;
    EXPECT_FALSE(exists(bundle()));
    EXPECT_THAT(entriesOf(applications_), ElementsAre("Other.app"));
    EXPECT_EQ(readFile(scratch_ / "elsewhere/keep"), "keep");
}

INSTANTIATE_TEST_SUITE_P(Leftovers, CleanOldInstallationTest,
                         ::testing::Values("Bundle", "SymlinkToElsewhere", "File", "Nothing"));

// The bundle comes from a real attached image, as in an installation.
class ElevatedCopyTest : public AdministratorTasksTest,
                         public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        AdministratorTasksTest::SetUp();
        ::setenv("TMPDIR", scratch_.path().c_str(), 1);
        writeSampleBundle(scratch_ / "content/Quillmere.app");
        mkimage::writeIsoImage(scratch_ / "content", scratch_ / "image.iso");
        const NativeReply mounted = mountImage(scratch_ / "image.iso");
        ASSERT_EQ(mounted.status, 0) << mounted.text;
        mountPoint_ = mounted.text;
    }
    void TearDown() override {
        detachImage(mountPoint_);
        ::unsetenv("TMPDIR");
    }

    void layOutOld(const std::string& kind) {
        if (kind == "OldBundle") {
            writeFile(bundle() + "/Contents/old-only", "old", 0644);
            ::chmod((bundle() + "/Contents").c_str(), 0555);
        } else if (kind == "SymlinkToElsewhere") {
            makeSymlink(scratch_ / "elsewhere", bundle());
        }
    }

    std::string mountPoint_;
};

TEST_P(ElevatedCopyTest, ReplacesTheDestinationKeepingModesAndSymlinks) {
    writeFile(scratch_ / "elsewhere/keep", "keep", 0644);
    layOutOld(GetParam());

    const NativeReply reply =
        elevatedCopy(authorization(), mountPoint_ + "/Quillmere.app", bundle());

    ASSERT_EQ(reply.status, 0) << reply.text;
    EXPECT_THAT(entriesOf(applications_), ElementsAre("Quillmere.app"));  // no staging left
    EXPECT_FALSE(exists(bundle() + "/Contents/old-only"));
    EXPECT_EQ(modeOf(bundle()), 0755);
    EXPECT_EQ(modeOf(bundle() + "/Contents/MacOS"), 0775);
    EXPECT_EQ(modeOf(bundle() + "/Contents/MacOS/quillmere"), 0755);
    EXPECT_EQ(modeOf(bundle() + "/Contents/Info.plist"), 0644);
    EXPECT_EQ(symlinkTarget(bundle() + "/Contents/Current"), "MacOS");
    EXPECT_EQ(readFile(bundle() + "/Contents/MacOS/quillmere"), "#!/bin/sh\necho quillmere\n");
    EXPECT_THAT(entriesOf(scratch_ / "elsewhere"), ElementsAre("keep"));
}

INSTANTIATE_TEST_SUITE_P(Destinations, ElevatedCopyTest,
                         ::testing::Values("Nothing", "OldBundle", "SymlinkToElsewhere"));

TEST_F(AdministratorTasksTest, AFailedCopyLeavesTheOldBundleAndNoHalfCopy) {
    writeSampleBundle(scratch_ / "source/Quillmere.app");
    ASSERT_EQ(::mkfifo((scratch_ / "source/Quillmere.app/Contents/pipe").c_str(), 0644), 0);
    writeFile(bundle() + "/Contents/old-only", "old", 0644);
    struct Case {
        std::string source;
        const char* reason;
    };
    for (const Case& c :
         {Case{scratch_ / "source/Quillmere.app", "it is a FIFO"},
          Case{scratch_ / "missing.app", "No such file"}, Case{bundle(), "inside the source"}}) {
        const NativeReply reply = elevatedCopy(authorization(), c.source, bundle());

        EXPECT_EQ(reply.status, 1) << c.source;
        EXPECT_THAT(reply.text, HasSubstr("Could not copy " + c.source + " to " + bundle()));
        EXPECT_THAT(reply.text, HasSubstr(c.reason));
        EXPECT_THAT(entriesOf(applications_), ElementsAre("Quillmere.app"));
        EXPECT_EQ(readFile(bundle() + "/Contents/old-only"), "old");
    }
}

// As an ordinary user each step is one fixed pkexec command; the fake pkexec records it.
struct ElevatedCommandCase {
    const char* name;
    int pkexecExit;
    const char* payload;  // part of the reply's payload ("" for success)

    friend void PrintTo(const ElevatedCommandCase& c, std::ostream* out) { *out << c.name; }
};

class ElevatedCommandAsNobodyTest : public AdministratorTasksTest,
                                    public ::testing::WithParamInterface<ElevatedCommandCase> {
protected:
    void SetUp() override {
        AdministratorTasksTest::SetUp();
        makeFolder(scratch_ / "log", 0777);
        installFakePkexec(GetParam().pkexecExit, true);
    }

    std::vector<std::string> loggedCommand() const {
        std::vector<std::string> lines;
        std::string line;
        for (char c : readFile(scratch_ / "log/pkexec")) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }

    void expectReply(const ProbeResult& result) const {
        EXPECT_EQ(result.status, GetParam().pkexecExit == 0 ? 0 : 1);
        EXPECT_THAT(result.payload, HasSubstr(GetParam().payload));
    }
};

TEST_P(ElevatedCommandAsNobodyTest, CleanOldInstallationRunsRmThroughPkexec) {
    const ProbeResult result = runProbeAsNobody({"clean-old"}, scratch_ / "log/pkexec");

    expectReply(result);
    if (GetParam().pkexecExit != 0) {
        EXPECT_THAT(result.payload, HasSubstr("Could not remove the old installation " + bundle()));
    }
    EXPECT_THAT(loggedCommand(), ElementsAre("/bin/rm", "-rf", "--", bundle()));
}

TEST_P(ElevatedCommandAsNobodyTest, ElevatedCopyRunsCpThroughPkexec) {
    const std::string source = scratch_ / "mount/Quillmere.app";

    const ProbeResult result =
        runProbeAsNobody({"elevated-cp", source, bundle()}, scratch_ / "log/pkexec");

    expectReply(result);
    EXPECT_THAT(loggedCommand(), ElementsAre("/bin/cp", "-a", "-T", "--", source, bundle()));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ElevatedCommandAsNobodyTest,
    ::testing::Values(ElevatedCommandCase{"Done", 0, ""},
                      ElevatedCommandCase{"Canceled", 126,
                                          "The authorization was canceled by the user"},
                      ElevatedCommandCase{"CommandFailed", 1, "exited with status 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::native::testing
