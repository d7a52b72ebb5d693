// checkAuth, getAuth and the Authorization object's reference counting through the C ABI.
// The tests run as root; what an ordinary user sees is watched from the probe running as
// nobody, with a fake pkexec in the test variant's sandbox.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "support/file_layout.h"
#include "support/native_reply.h"
#include "support/sandbox_installer.h"
#include "support/scratch_folder.h"
#include "support/unprivileged_probe.h"

namespace qm::native::testing {
namespace {

using qm::test::ScratchFolder;
using ::testing::HasSubstr;

constexpr const char* canceledText = "The authorization was canceled by the user";

TEST(CheckAuthTest, IsTrueOnlyForAnExistingWritableFolderAndNeverFails) {
    ScratchFolder scratch;
    writeFile(scratch / "file", "", 0644);
    struct Case {
        std::string directory;
        bool writable;
    };
    for (const Case& c : {Case{scratch.path(), true}, Case{scratch / "missing", false},
                          Case{scratch / "file", false}, Case{"", false}}) {
        const NativeReply reply = checkAuth(c.directory);
        EXPECT_EQ(reply.status, 0) << c.directory;
        EXPECT_EQ(reply.payloadType, NB_RESULT_BOOL) << c.directory;
        EXPECT_EQ(reply.flag, c.writable) << c.directory;
    }
}

TEST(CheckAuthTest, AnswersFalseForRecordsItDidNotMake) {
    NbByteBuffer foreign{nullptr, 0};
    NbByteBuffer* taken = textRecord("/tmp");
    EXPECT_EQ(takeReply(bridgegen_quillmere_installer_wire_check_auth(taken)).flag, true);
    for (NbByteBuffer* record : {static_cast<NbByteBuffer*>(nullptr), &foreign, taken}) {
        const NativeReply reply = takeReply(bridgegen_quillmere_installer_wire_check_auth(record));
        EXPECT_EQ(reply.status, 0);
        EXPECT_FALSE(reply.flag);
    }
}

// What the mode of a root-owned folder means for nobody.
class CheckAuthAsNobodyTest : public ::testing::TestWithParam<std::pair<int, bool>> {};

TEST_P(CheckAuthAsNobodyTest, FollowsTheFolderPermissions) {
    ScratchFolder scratch;
    const auto [mode, writable] = GetParam();
    makeFolder(scratch / "Applications", mode);

    const ProbeResult result = runProbeAsNobody({"check-auth", scratch / "Applications"});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.payload, writable ? "true" : "false");
}

INSTANTIATE_TEST_SUITE_P(Modes, CheckAuthAsNobodyTest,
                         ::testing::Values(std::pair{0755, false}, std::pair{0777, true}));

TEST(GetAuthTest, GrantsAtOnceAsRootWithoutPkexec) {
    ScratchFolder scratch;
    installHelper(makeSigningKey(scratch.path(), "team"));
    installFakePkexec(std::nullopt);  // any use of pkexec would now fail

    const NativeReply reply = getAuth();

    ASSERT_EQ(reply.status, 0) << reply.text;
    ASSERT_EQ(reply.numbers.size(), 2u);
    EXPECT_NE(reply.numbers[0], 0);
    EXPECT_GT(reply.numbers[1], 0);
    bridgegen_quillmere_installer_native_arc_decrement_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
        reply.authorization());
}

TEST(GetAuthTest, AMissingHelperIsAClearErrorNotARefusal) {
    ScratchFolder scratch;
    installHelper(makeSigningKey(scratch.path(), "team"));
    std::filesystem::remove(QM_NB_TEST_HELPER);
    installFakePkexec(0);

    const ProbeResult result = runProbeAsNobody({"get-auth"});

    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.payload, HasSubstr("the installation helper " QM_NB_TEST_HELPER
                                          " cannot be run: No such file or directory"));
    EXPECT_TRUE(pkexecRuns().empty());
}

struct PkexecCase {
    const char* name;
    std::optional<int> exitCode;  // none: pkexec is not installed
    int status;
    const char* payload;  // the whole payload for success and cancel, else a part of it

    friend void PrintTo(const PkexecCase& c, std::ostream* out) { *out << c.name; }
};

class GetAuthAsNobodyTest : public ::testing::TestWithParam<PkexecCase> {};

TEST_P(GetAuthAsNobodyTest, StartsTheHelperThroughOnePkexecRun) {
    ScratchFolder scratch;
    installHelper(makeSigningKey(scratch.path(), "team"));
    installFakePkexec(GetParam().exitCode);

    const ProbeResult result = runProbeAsNobody({"get-auth"});

    EXPECT_EQ(result.status, GetParam().status);
    if (GetParam().status == 0 || GetParam().exitCode >= 126) {
        EXPECT_EQ(result.payload, GetParam().payload);
    } else {
        EXPECT_THAT(result.payload, HasSubstr(GetParam().payload));
    }
    if (GetParam().exitCode) {
        EXPECT_EQ(pkexecRuns(), std::vector<std::string>{QM_NB_TEST_HELPER});
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, GetAuthAsNobodyTest,
                         ::testing::Values(PkexecCase{"Granted", 0, 0, "authorization"},
                                           PkexecCase{"Dismissed", 126, 1, canceledText},
                                           PkexecCase{"NotAuthorized", 127, 1, canceledText},
                                           PkexecCase{"OtherFailure", 1, 1, "exited with status 1"},
                                           PkexecCase{"PkexecMissing", std::nullopt, 1,
                                                      "could not be started"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Through pkexec the helper runs as root on the strength of its path: the library starts it only
// when nobody but root and the caller could have replaced it, or renamed anything on its way.
struct HelperPathCase {
    const char* name;
    std::function<void()> expose;
    bool refused;

    friend void PrintTo(const HelperPathCase& c, std::ostream* out) { *out << c.name; }
};

std::string sandboxFolder() {
    return std::filesystem::path(helperBundle()).parent_path().string();
}

const HelperPathCase helperPathCases[] = {
    {"HelperWritableByItsGroup", [] { ::chmod(QM_NB_TEST_HELPER, 0775); }, true},
    {"BundleWritableByOthers", [] { ::chmod(helperBundle().c_str(), 0757); }, true},
    {"BundleOfAnotherUser", [] { ::chown(helperBundle().c_str(), 4242, 4242); }, true},
    {"FolderAboveWritableByItsGroup", [] { ::chmod(sandboxFolder().c_str(), 0775); }, true},
    {"StickySharedFolderAbove", [] { ::chmod(sandboxFolder().c_str(), 01777); }, false},
    {"BundleOfTheCallingUser", [] { ::chown(helperBundle().c_str(), nobodyId, nobodyId); }, false},
    {"Untouched", [] {}, false},
};

class HelperPathTest : public ::testing::TestWithParam<HelperPathCase> {
protected:
    void TearDown() override { ::chmod(sandboxFolder().c_str(), 0755); }
};

TEST_P(HelperPathTest, PkexecRunsOnlyAHelperNobodyElseCouldReplace) {
    ScratchFolder scratch;
    installHelper(makeSigningKey(scratch.path(), "team"));
    installFakePkexec(0);
    GetParam().expose();

    const ProbeResult result = runProbeAsNobody({"get-auth"});

    if (GetParam().refused) {
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.payload, HasSubstr("is not started as root"));
        EXPECT_TRUE(pkexecRuns().empty());
    } else {
        EXPECT_EQ(result.status, 0) << result.payload;
        EXPECT_EQ(pkexecRuns(), std::vector<std::string>{QM_NB_TEST_HELPER});
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HelperPathTest, ::testing::ValuesIn(helperPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// cleanOldInstallation stands for any operation that receives a handle: it must drop exactly
// the one reference it was given, and the object must be gone after the last one.
class AuthorizationReferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshApplicationsFolder();
        installHelper(makeSigningKey(_scratch.path(), "team"));
    }

    static void retain(const void* handle) {
        bridgegen_quillmere_installer_native_arc_increment_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
            handle);
    }
    static void release(const void* handle) {
        bridgegen_quillmere_installer_native_arc_decrement_strong_count_NativeOpaque_stdsyncRwLockAuthorization(
            handle);
    }
    static const void* grant() {
        const NativeReply reply = getAuth();
        EXPECT_EQ(reply.status, 0) << reply.text;
        return reply.authorization();
    }

    ScratchFolder _scratch;
};

TEST_F(AuthorizationReferencesTest, AnOperationDropsTheReferenceItWasGiven) {
    const void* handle = grant();
    retain(handle);  // two references: the holder's and the one passed on

    EXPECT_EQ(cleanOldInstallation(handle).status, 0);  // drops one
    EXPECT_EQ(cleanOldInstallation(handle).status, 0);  // drops the holder's, the last
    const NativeReply afterLast = cleanOldInstallation(handle);

    EXPECT_EQ(afterLast.status, 1);
    EXPECT_THAT(afterLast.text, HasSubstr("authorization handle is not valid"));
}

TEST_F(AuthorizationReferencesTest, TheHelperEndsWithTheLastReference) {
    const void* handle = grant();
    retain(handle);
    EXPECT_EQ(runningHelpers(), 1);

    release(handle);
    EXPECT_EQ(runningHelpers(), 1);
    release(handle);

    EXPECT_EQ(runningHelpers(), 0);
}

TEST_F(AuthorizationReferencesTest, TheLastDecrementFreesAndLaterIncrementsDoNotRevive) {
    const void* handle = grant();
    retain(handle);
    release(handle);
    // The retained reference kept the object: an operation takes the one left, the last.
    EXPECT_EQ(cleanOldInstallation(handle).status, 0);
    retain(handle);  // ignored: the object is gone

    EXPECT_EQ(cleanOldInstallation(handle).status, 1);
}

TEST_F(AuthorizationReferencesTest, ForeignHandlesAreRefusedAndTheTextsStillReleased) {
    int notAnAuthorization = 0;
    for (const void* handle :
         {static_cast<const void*>(nullptr), static_cast<const void*>(&notAnAuthorization)}) {
        retain(handle);
        release(handle);
        NbByteBuffer* source = textRecord("/tmp");
        NbByteBuffer* destination = textRecord("/tmp/elsewhere");

        const NativeReply copy =
            takeReply(bridgegen_quillmere_installer_wire_elevated_cp(handle, source, destination));

        EXPECT_EQ(copy.status, 1);
        EXPECT_THAT(copy.text, HasSubstr("authorization handle is not valid"));
        // The records were taken over: passing one again is refused, not a double free.
        const NativeReply again = takeReply(bridgegen_quillmere_installer_wire_mount_dmg(source));
        EXPECT_THAT(again.text, HasSubstr("already passed"));
        EXPECT_EQ(cleanOldInstallation(handle).status, 1);
    }
    EXPECT_FALSE(exists("/tmp/elsewhere"));
}

}  // namespace
}  // namespace qm::native::testing
