// The built libraries as the binding sees them: opened with dlopen, entry points looked up by
// name, hooked up, and init_app answering through the post function from a thread of its own.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native_builder.h"

// Each check runs once for each of two library builds. The fixture opens the build under test, and
// the tests reach its functions only through looked-up addresses, so the signatures spelled out in
// the casts must match the library's. Results come back in two ways. The reply of init_app goes
// through recordPost into the global postedReply, where a mutex and a condition variable hand it
// to the waiting test. The mount call returns a result object directly, which the test reads and
// then gives back to the library to free.
extern char** environ;

namespace qm::native::testing {
namespace {

// The last two names are each written as two adjacent literals that the compiler joins, so a comma
// lost between entries would silently merge two names into one.
constexpr const char* entryPoints[] = {
    "native_builder_store_post_object",
    "native_builder_init_host_api",
    "native_builder_free_result",
    "bridgegen_quillmere_installer_wire_init_app",
    "bridgegen_quillmere_installer_wire_mount_dmg",
    "bridgegen_quillmere_installer_wire_detach_dmg",
    "bridgegen_quillmere_installer_wire_check_auth",
    "bridgegen_quillmere_installer_wire_get_auth",
    "bridgegen_quillmere_installer_wire_clean_old_installation",
    "bridgegen_quillmere_installer_wire_elevated_cp",
    "bridgegen_quillmere_installer_cst_new_list_prim_u_8_strict",
    "bridgegen_quillmere_installer_native_arc_increment_strong_count_NativeOpaque_"
    "stdsyncRwLockAuthorization",
    "bridgegen_quillmere_installer_native_arc_decrement_strong_count_NativeOpaque_"
    "stdsyncRwLockAuthorization",
};

// What the post function saw, copied before it returns (the object stays the library's).
struct PostedReply {
    std::mutex mutex;
    std::condition_variable arrived;
    bool posted = false;
    int64_t port = 0;
    std::thread::id thread;
    int32_t type = -1;
    int32_t status = -1;
    int32_t payloadType = -1;
};
PostedReply postedReply;

// Runs on the library's thread while the test waits, so every field is written under the mutex,
// and the notification comes after the last of them.
bool recordPost(int64_t port, NbResultObject* object) {
    std::lock_guard lock(postedReply.mutex);
    postedReply.posted = true;
    postedReply.port = port;
    postedReply.thread = std::this_thread::get_id();
    postedReply.type = object->type;
    // The length is checked before indexing; a reply of another shape leaves status and
    // payloadType untouched.
    if (object->type == NB_RESULT_ARRAY && object->value.as_array.length == 2) {
        postedReply.status = object->value.as_array.values[0]->value.as_int32;
        postedReply.payloadType = object->value.as_array.values[1]->type;
    }
    postedReply.arrived.notify_all();
    return true;
}

class HookupTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved function fail here rather than at its first call.
        // RTLD_LOCAL keeps this build's symbols from serving libraries loaded later.
        _library = ::dlopen(GetParam(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(_library, nullptr) << ::dlerror();
    }
    void TearDown() override {
        // TearDown also runs after SetUp's assertion has failed, when there is no handle to close.
        if (_library != nullptr) {
            ::dlclose(_library);
        }
    }

    template <typename Function>
    Function entry(const char* name) {
        // The cast checks nothing: the caller must name the exact signature, and an absent name
        // yields null.
        return reinterpret_cast<Function>(::dlsym(_library, name));
    }

    void* _library = nullptr;
};

// libarchive, and the libraries it needs, are mapped at an image's first extraction, not with the
// library (libarchive_on_demand.cpp). Looked at in a fresh process running this test alone, so that
// no other test has extracted an image there, whatever order the tests run in.
TEST_P(HookupTest, OpeningTheLibraryMapsNoLibarchive) {
    constexpr const char* freshProcess = "QM_HOOKUP_FRESH_PROCESS";
    // The variable tells the two roles apart: without it the test starts a child and judges its
    // exit status, with it the test does the looking. It also stops the child from spawning
    // another.
    if (std::getenv(freshProcess) == nullptr) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name includes the parameter's index, as in
        // Builds/HookupTest.OpeningTheLibraryMapsNoLibarchive/0, so the child opens only the
        // library under test here.
        std::string filter =
            std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        std::string self = "/proc/self/exe";
        char* argv[] = {self.data(), filter.data(), nullptr};
        std::vector<char*> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            // Only pointers are copied, so marker must outlive the spawn; the list must end with a
            // null pointer.
            environment.push_back(*variable);
        }
        std::string marker = std::string(freshProcess) + "=1";
        environment.push_back(marker.data());
        environment.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv, environment.data()), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the fresh process found libarchive mapped with " << GetParam();
        return;
    }
    // RTLD_NOLOAD returns a handle only if the library is already mapped, so the question does not
    // load it. A handle found this way holds a reference, hence the dlclose.
    void* libarchive = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(libarchive, nullptr) << "libarchive was mapped with " << GetParam();
    if (libarchive != nullptr) {
        ::dlclose(libarchive);
    }
}

TEST_P(HookupTest, ExportsEveryEntryPoint) {
    for (const char* name : entryPoints) {
        EXPECT_NE(::dlsym(_library, name), nullptr) << name;
    }
}

TEST_P(HookupTest, InitAppPostsSuccessFromAThreadOfItsOwn) {
    entry<void (*)(NbPostObjectFn)>("native_builder_store_post_object")(recordPost);
    {
        std::lock_guard lock(postedReply.mutex);
        // The global outlives each test; without this reset, the second build's wait would be
        // satisfied by the first build's reply.
        postedReply.posted = false;
    }

    // The port needs more than 32 bits, so a library that cut it to 32 would post 0x34567890 and
    // fail the comparison.
    entry<void (*)(int64_t)>("bridgegen_quillmere_installer_wire_init_app")(0x1234567890);

    std::unique_lock lock(postedReply.mutex);
    // A bound only so that a lost reply fails instead of hanging the run.
    ASSERT_TRUE(postedReply.arrived.wait_for(lock, std::chrono::seconds(30),
                                             [] { return postedReply.posted; }));
    EXPECT_EQ(postedReply.port, 0x1234567890);
    EXPECT_NE(postedReply.thread, std::this_thread::get_id());
    EXPECT_EQ(postedReply.type, NB_RESULT_ARRAY);
    EXPECT_EQ(postedReply.status, 0);
    EXPECT_EQ(postedReply.payloadType, NB_RESULT_NULL);
}

TEST_P(HookupTest, InitHostApiAcceptsOnlyItsOwnVersionAndSize) {
    const auto initHostApi = entry<intptr_t (*)(void*)>("native_builder_init_host_api");
    struct Case {
        uint32_t version;
        uint32_t size;
        intptr_t result;
    };
    // One exact match, then one wrong field at a time, so each refusal can come only from that
    // field.
    for (const Case& c : {Case{NB_HOST_API_VERSION, sizeof(NbHostApi), 0},
                          Case{NB_HOST_API_VERSION + 1, sizeof(NbHostApi), -1},
                          Case{NB_HOST_API_VERSION, sizeof(NbHostApi) - 8, -1}}) {
        NbHostApi api{c.version, c.size, recordPost};
        EXPECT_EQ(initHostApi(&api), c.result) << c.version << " " << c.size;
    }
    EXPECT_EQ(initHostApi(nullptr), -1);
}

TEST_P(HookupTest, BadRecordsAreRefusedWithoutCrashing) {
    const auto newRecord = entry<NbByteBuffer* (*)(int32_t)>(
        "bridgegen_quillmere_installer_cst_new_list_prim_u_8_strict");
    const auto mount =
        entry<NbResultObject* (*)(NbByteBuffer*)>("bridgegen_quillmere_installer_wire_mount_dmg");
    const auto freeResult = entry<void (*)(NbResultObject*)>("native_builder_free_result");

    EXPECT_EQ(newRecord(-1), nullptr);
    freeResult(nullptr);

    NbByteBuffer* grown = newRecord(4);
    // Claims 1048576 bytes where 4 were asked for.
    grown->len = 1 << 20;  // longer than its buffer
    NbByteBuffer* withNul = newRecord(3);
    withNul->ptr[1] = 'x';  // "\0x\0"
    NbByteBuffer* empty = newRecord(0);
    NbByteBuffer* notUtf8 = newRecord(2);
    // Neither byte can occur in UTF-8, so each is expected back as one replacement character, EF
    // BF BD, twice in the message.
    notUtf8->ptr[0] = 0xff;  // a path is bytes; the message must still be valid UTF-8
    notUtf8->ptr[1] = 0xfe;
    NbByteBuffer foreign{nullptr, 0};
    struct Case {
        NbByteBuffer* record;
        const char* problem;
    };
    for (const Case& c : {Case{nullptr, "no text record"}, Case{&foreign, "not made by"},
                          Case{grown, "length was changed"}, Case{withNul, "NUL byte"},
                          Case{empty, "the image path is empty"},
                          Case{notUtf8, "image \xEF\xBF\xBD\xEF\xBF\xBD: No such file"}}) {
        NbResultObject* result = mount(c.record);
        // Must stop the test on failure, since the lines below read the union as an array.
        ASSERT_EQ(result->type, NB_RESULT_ARRAY);
        EXPECT_EQ(result->value.as_array.values[0]->value.as_int32, 1);
        EXPECT_THAT(result->value.as_array.values[1]->value.as_string,
                    ::testing::HasSubstr(c.problem));
        freeResult(result);
    }
}

// The index follows this order: tests ending in /0 use the first path, those in /1 the second.
INSTANTIATE_TEST_SUITE_P(Builds, HookupTest,
                         ::testing::Values(QM_NB_DEV_LIBRARY, QM_NB_BUNDLE_LIBRARY));

}  // namespace
}  // namespace qm::native::testing
