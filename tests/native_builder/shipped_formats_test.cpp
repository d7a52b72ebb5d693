// The shipped library, opened with dlopen as the binding opens it, attaches disk images (ISO
// 9660) and nothing else: the tar and zip readers exist only in the test variant.
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "image_writer.h"
#include "native_builder.h"
#include "support/archive_builder.h"
#include "support/environment_override.h"
#include "support/scratch_folder.h"

namespace qm::native::testing {
namespace {

namespace fs = std::filesystem;
using Kind = ArchiveEntrySpec::Kind;

struct Reply {
    int32_t status = -1;
    std::string text;
};

class ShippedLibrary : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The library attaches images below the user's temporary folder.
        fs::create_directory(_scratch / "tmp");
        _tmpdir.emplace("TMPDIR", _scratch / "tmp");
        _library = ::dlopen(QM_NB_BUNDLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(_library, nullptr) << ::dlerror();
    }
    void TearDown() override {
        if (_library != nullptr) {
            ::dlclose(_library);
        }
    }

    template <typename Function>
    Function entry(const char* name) {
        auto* function = reinterpret_cast<Function>(::dlsym(_library, name));
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    NbByteBuffer* record(const std::string& text) {
        const auto newRecord = entry<NbByteBuffer* (*)(int32_t)>(
            "bridgegen_quillmere_installer_cst_new_list_prim_u_8_strict");
        NbByteBuffer* made = newRecord(static_cast<int32_t>(text.size()));
        std::copy(text.begin(), text.end(), made->ptr);
        return made;
    }

    Reply take(NbResultObject* result) {
        Reply reply;
        reply.status = result->value.as_array.values[0]->value.as_int32;
        const NbResultObject* payload = result->value.as_array.values[1];
        if (payload->type == NB_RESULT_STRING) {
            reply.text = payload->value.as_string;
        }
        entry<void (*)(NbResultObject*)>("native_builder_free_result")(result);
        return reply;
    }

    Reply mount(const std::string& image) {
        return take(entry<NbResultObject* (*)(NbByteBuffer*)>(
            "bridgegen_quillmere_installer_wire_mount_dmg")(record(image)));
    }

    Reply detach(const std::string& mountPoint) {
        return take(entry<NbResultObject* (*)(NbByteBuffer*, bool)>(
            "bridgegen_quillmere_installer_wire_detach_dmg")(record(mountPoint), true));
    }

    std::string image(const std::string& kind) {
        const std::string path = _scratch / ("Quillmere." + kind);
        const std::vector<ArchiveEntrySpec> entries{
            {"Quillmere.app/", Kind::Folder, "", 0755, ""},
            {"Quillmere.app/Contents/", Kind::Folder, "", 0755, ""},
            {"Quillmere.app/Contents/Info.plist", Kind::File, "", 0644, "<plist/>\n"}};
        if (kind == "iso") {
            fs::create_directories(_scratch / "content/Quillmere.app/Contents");
            std::ofstream(_scratch / "content/Quillmere.app/Contents/Info.plist") << "<plist/>\n";
            mkimage::writeIsoImage(_scratch / "content", path);
        } else {
            writeArchive(path, kind == "tar" ? ArchiveFormat::Tar : ArchiveFormat::Zip, entries);
        }
        return path;
    }

    test::ScratchFolder _scratch;
    std::optional<test::EnvironmentOverride> _tmpdir;
    void* _library = nullptr;
};

TEST_P(ShippedLibrary, AttachesDiskImagesOnly) {
    const std::string kind = GetParam();
    const Reply mounted = mount(image(kind));
    if (kind == "iso") {
        ASSERT_EQ(mounted.status, 0) << mounted.text;
        EXPECT_TRUE(fs::is_regular_file(mounted.text + "/Quillmere.app/Contents/Info.plist"));
        EXPECT_EQ(detach(mounted.text).status, 0);
    } else {
        // Refused for its format, which the shipped library does not read at all.
        EXPECT_EQ(mounted.status, 1);
        EXPECT_THAT(mounted.text, ::testing::HasSubstr("Quillmere." + kind));
        EXPECT_THAT(mounted.text, ::testing::HasSubstr("Unrecognized archive format"));
    }
    // Nothing is left of a refused image, and nothing of an attached one once detached: its files
    // are deleted by a process of their own, which may still run when the detach returns.
    for (int i = 0; i < 200 && !fs::is_empty(_scratch / "tmp"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(fs::is_empty(_scratch / "tmp"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ShippedLibrary, ::testing::Values("iso", "tar", "zip"));

}  // namespace
}  // namespace qm::native::testing
