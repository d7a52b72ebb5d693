// The user's temporary folders: the first candidate when no size is given, and the folders
// chosen by the room a file needs: a table of candidates with and without room through the room
// query's seam, and the real query on small memory file systems (root).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "base/folder_room.h"
#include "base/user_temp_folder.h"
#include "support/scratch_folder.h"

namespace qm::temp_folder {
namespace {

using ::testing::HasSubstr;

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

// Sets or unsets the variables the lookup reads, and restores them afterwards.
class Variables {
public:
    Variables() {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            _saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
    }
    ~Variables() {
        for (const auto& [name, value] : _saved) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

    static void set(const char* name, const std::string& value) {
        ::setenv(name, value.c_str(), 1);
    }

private:
    static constexpr const char* names[] = {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    std::map<std::string, std::optional<std::string>> _saved;
};

std::string ownStem() {
    return "com.quillmere.qminstaller-" + std::to_string(::geteuid());
}

// The rooms the seam answers: a folder's name in the case table (tmpdir, runtime, tmp, vartmp,
// cache) and its room; a name left out cannot be measured.
struct Rooms {
    using Room = std::optional<FolderRoom>;
    Rooms(Room tmpdir = {}, Room runtime = {}, Room tmp = {}, Room vartmp = {}, Room cache = {})
        : tmpdir(tmpdir), runtime(runtime), tmp(tmp), vartmp(vartmp), cache(cache) {}
    Room tmpdir, runtime, tmp, vartmp, cache;
};

FolderRoom disk(std::uint64_t available) {
    return FolderRoom{available, 100000 * MiB, false};
}

FolderRoom memory(std::uint64_t available, std::uint64_t size) {
    return FolderRoom{available, size, true};
}

struct RoomCase {
    const char* name;
    bool tmpdirSet;
    bool runtimeSet;
    Rooms rooms;
    std::uint64_t needed;
    TemporaryUse use;
    const char* expected;  // which folder, or nullptr when none has room
};

void PrintTo(const RoomCase& c, std::ostream* out) {
    *out << c.name;
}

class FolderByRoom : public ::testing::TestWithParam<RoomCase> {
protected:
    void SetUp() override {
        std::filesystem::create_directory(_scratch / "tmpdir");
        std::filesystem::create_directory(_scratch / "runtime");
        std::filesystem::create_directory(_scratch / "cache");
        for (const char* folder : {"tmpdir", "runtime", "cache"}) {
            ::chmod((_scratch / folder).c_str(), 0700);
        }
    }

    // Where each name of the table is on this machine.
    std::map<std::string, std::string> roots() const {
        return {{"tmpdir", _scratch / "tmpdir"},
                {"runtime", _scratch / "runtime"},
                {"tmp", "/tmp"},
                {"vartmp", "/var/tmp"},
                {"cache", _scratch / "cache"}};
    }

    // The folder a name stands for once chosen: a variable's own folder, or this user's private
    // folder in a shared or cache root.
    std::string folderFor(const std::string& name) const {
        const std::string root = roots().at(name);
        return name == "tmpdir" || name == "runtime" ? root : root + "/" + ownStem();
    }

    RoomQuery query(const Rooms& rooms) const {
        const std::map<std::string, std::optional<FolderRoom>> byRoot{
            {roots().at("tmpdir"), rooms.tmpdir},
            {roots().at("runtime"), rooms.runtime},
            {roots().at("tmp"), rooms.tmp},
            {roots().at("vartmp"), rooms.vartmp},
            {roots().at("cache"), rooms.cache}};
        return [byRoot](const std::string& folder) -> std::optional<FolderRoom> {
            const auto found = byRoot.find(folder);
            return found == byRoot.end() ? std::nullopt : found->second;
        };
    }

    test::ScratchFolder _scratch;
    Variables _variables;
};

TEST_P(FolderByRoom, TakesTheFirstFolderWithRoom) {
    const RoomCase& c = GetParam();
    if (c.tmpdirSet) {
        Variables::set("TMPDIR", roots().at("tmpdir"));
    }
    if (c.runtimeSet) {
        Variables::set("XDG_RUNTIME_DIR", roots().at("runtime"));
    }
    Variables::set("XDG_CACHE_HOME", roots().at("cache"));

    if (c.expected == nullptr) {
        try {
            userTemporaryFolderFor(c.needed, c.use, query(c.rooms));
            FAIL() << "a folder was chosen where none has room";
        } catch (const NoRoomError& error) {
            // How much is needed, and what each folder has.
            EXPECT_THAT(error.what(), HasSubstr("not enough free space"));
            EXPECT_THAT(error.what(), HasSubstr(" (" + std::to_string(c.needed) + " bytes)"));
            if (c.rooms.tmpdir) {
                EXPECT_THAT(error.what(),
                            HasSubstr(roots().at("tmpdir") + " has " +
                                      std::to_string(c.rooms.tmpdir->available) + " bytes free"));
            }
            if (c.rooms.runtime && !c.tmpdirSet) {
                EXPECT_THAT(error.what(),
                            HasSubstr(roots().at("runtime") + " has " +
                                      std::to_string(c.rooms.runtime->available) + " bytes free"));
            }
        }
        return;
    }
    EXPECT_EQ(userTemporaryFolderFor(c.needed, c.use, query(c.rooms)), folderFor(c.expected));
}

// A 300 MiB image on a 4 GiB desktop, whose runtime folder is a tmpfs of about 393 MiB.
const FolderRoom desktopRuntime = memory(393 * MiB, 393 * MiB);

const RoomCase roomCases[] = {
    {"TmpdirWithRoom",
     true,
     true,
     {disk(900 * MiB), desktopRuntime},
     300 * MiB,
     TemporaryUse::Download,
     "tmpdir"},
    {"TmpdirWithoutRoomIsTheOnlyChoice",
     true,
     true,
     {disk(100 * MiB), memory(4000 * MiB, 4000 * MiB), disk(9000 * MiB)},
     300 * MiB,
     TemporaryUse::Download,
     nullptr},
    {"TmpdirKeepsTheMountPointOffAMemoryFolder",
     true,
     true,
     {disk(900 * MiB), memory(4000 * MiB, 4000 * MiB)},
     300 * MiB,
     TemporaryUse::MountPoint,
     "tmpdir"},
    {"RuntimeFolderWithRoomAndMargin",
     false,
     true,
     {{}, desktopRuntime, disk(9000 * MiB)},
     100 * MiB,
     TemporaryUse::Download,
     "runtime"},
    {"RuntimeFolderWithRoomButNotTheMargin",
     false,
     true,
     {{}, desktopRuntime, disk(9000 * MiB)},
     300 * MiB,
     TemporaryUse::Download,
     "tmp"},
    {"OnlyVarTmpHasRoom",
     false,
     true,
     {{}, desktopRuntime, disk(200 * MiB), disk(9000 * MiB), disk(9000 * MiB)},
     300 * MiB,
     TemporaryUse::Download,
     "vartmp"},
    {"OnlyTheCacheHasRoom",
     false,
     true,
     {{}, desktopRuntime, disk(20 * MiB), {}, disk(9000 * MiB)},
     300 * MiB,
     TemporaryUse::Download,
     "cache"},
    {"ADiskNeedsTheSmallMarginToo",
     false,
     false,
     {{}, {}, disk(300 * MiB), disk(317 * MiB)},
     300 * MiB,
     TemporaryUse::Download,
     "vartmp"},
    {"TheDownloadTakesTheFirstWithRoom",
     false,
     true,
     {{}, disk(9000 * MiB), memory(4000 * MiB, 8000 * MiB)},
     300 * MiB,
     TemporaryUse::Download,
     "runtime"},
    {"TheMountPointPrefersMemory",
     false,
     true,
     {{}, disk(9000 * MiB), memory(4000 * MiB, 8000 * MiB)},
     300 * MiB,
     TemporaryUse::MountPoint,
     "tmp"},
    {"TheMountPointTakesADiskWhenNoMemoryHasRoom",
     false,
     true,
     {{}, desktopRuntime, disk(100 * MiB), disk(9000 * MiB)},
     300 * MiB,
     TemporaryUse::MountPoint,
     "vartmp"},
    {"NoFolderHasRoom",
     false,
     true,
     {{}, desktopRuntime, disk(100 * MiB), disk(200 * MiB), disk(250 * MiB)},
     300 * MiB,
     TemporaryUse::Download,
     nullptr},
    {"NothingCanBeMeasured", false, false, {}, 1, TemporaryUse::MountPoint, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rooms, FolderByRoom, ::testing::ValuesIn(roomCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderByRoom, AFolderWithRoomThatCannotHoldOneOfOursIsPassedOver) {
    // The cache root belongs to another user: no private folder can be trusted in it.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    ASSERT_EQ(::chown(roots().at("cache").c_str(), 4242, 4242), 0);
    Variables::set("XDG_CACHE_HOME", roots().at("cache"));
    const Rooms rooms{{}, {}, disk(10 * MiB), disk(10 * MiB), disk(9000 * MiB)};
    try {
        userTemporaryFolderFor(300 * MiB, TemporaryUse::Download, query(rooms));
        FAIL() << "a folder of another user was chosen";
    } catch (const NoRoomError& error) {
        EXPECT_THAT(error.what(), HasSubstr("it belongs to user id 4242"));
    }
}

TEST_F(FolderByRoom, TheFoldersALaterRunSearchesAreTheOnesChosen) {
    Variables::set("XDG_RUNTIME_DIR", roots().at("runtime"));
    Variables::set("XDG_CACHE_HOME", roots().at("cache"));
    const std::string chosen = userTemporaryFolderFor(300 * MiB, TemporaryUse::Download,
                                                      query({{}, {}, {}, {}, disk(9000 * MiB)}));
    EXPECT_THAT(existingUserTemporaryFolders(), ::testing::Contains(chosen));
    EXPECT_THAT(existingUserTemporaryFolders(), ::testing::Contains(roots().at("runtime")));

    Variables::set("TMPDIR", roots().at("tmpdir"));
    EXPECT_EQ(existingUserTemporaryFolders(), std::vector<std::string>{roots().at("tmpdir")});
}

// Without a size, which variables are set decides the folder: TMPDIR, else XDG_RUNTIME_DIR, else
// a folder of this user's in /tmp (what another user does to that name is tested with the
// download folder and the install).
struct FirstCandidateCase {
    const char* name;
    bool tmpdir;
    bool runtimeDir;
    const char* expected;  // a path, or nullptr for this user's folder in /tmp
};

class FolderWithoutSize : public ::testing::TestWithParam<FirstCandidateCase> {};

TEST_P(FolderWithoutSize, FollowsTheVariables) {
    const FirstCandidateCase& c = GetParam();
    const Variables variables;
    if (c.tmpdir) {
        Variables::set("TMPDIR", "/scratch/tmpdir");
    }
    if (c.runtimeDir) {
        Variables::set("XDG_RUNTIME_DIR", "/run/user/4242");
    }
    const std::string folder = userTemporaryFolder();
    if (c.expected != nullptr) {
        EXPECT_EQ(folder, c.expected);
        return;
    }
    EXPECT_TRUE(folder.starts_with("/tmp/" + ownStem())) << folder;
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, mode_t(0700));
    EXPECT_EQ(userTemporaryFolder(), folder) << "a second lookup finds another folder";
}

INSTANTIATE_TEST_SUITE_P(
    Variables, FolderWithoutSize,
    ::testing::Values(FirstCandidateCase{"Both", true, true, "/scratch/tmpdir"},
                      FirstCandidateCase{"OnlyTmpdir", true, false, "/scratch/tmpdir"},
                      FirstCandidateCase{"OnlyRuntimeDir", false, true, "/run/user/4242"},
                      FirstCandidateCase{"Neither", false, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The room of real file systems: a small tmpfs as the runtime folder, as a desktop session has.
class RealRoom : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to mount a small file system";
        }
        _runtime = _scratch / "runtime";
        std::filesystem::create_directory(_runtime);
        if (::mount("tmpfs", _runtime.c_str(), "tmpfs", 0, "size=80m,mode=0700") != 0) {
            GTEST_SKIP() << "a small file system cannot be mounted here";
        }
        _mounted = true;
        Variables::set("XDG_RUNTIME_DIR", _runtime);
    }
    void TearDown() override {
        if (_mounted) {
            ::umount2(_runtime.c_str(), MNT_DETACH);
        }
    }

    test::ScratchFolder _scratch;
    Variables _variables;
    std::string _runtime;
    bool _mounted = false;
};

TEST_F(RealRoom, AMemoryFileSystemIsToldFromADisk) {
    const std::optional<FolderRoom> runtime = roomOf(_runtime);
    ASSERT_TRUE(runtime.has_value());
    EXPECT_TRUE(runtime->inMemory);
    EXPECT_EQ(runtime->size, 80 * MiB);
    EXPECT_LE(runtime->available, 80 * MiB);
    const std::optional<FolderRoom> scratch = roomOf(_scratch.path());
    ASSERT_TRUE(scratch.has_value());
    if (!scratch->inMemory) {
        EXPECT_GT(scratch->available, 0u);
    }
    EXPECT_FALSE(roomOf(_scratch / "missing").has_value());
}

TEST_F(RealRoom, ASmallRuntimeFolderTakesOnlyWhatFitsWithTheMargin) {
    // 80 MiB keeps a quarter free: 10 MiB fit, 70 MiB go to /tmp or later.
    EXPECT_EQ(userTemporaryFolderFor(10 * MiB, TemporaryUse::Download), _runtime);
    EXPECT_EQ(userTemporaryFolderFor(10 * MiB, TemporaryUse::MountPoint), _runtime);
    const std::string large = userTemporaryFolderFor(70 * MiB, TemporaryUse::Download);
    EXPECT_FALSE(large.starts_with(_runtime)) << large;
    EXPECT_TRUE(std::filesystem::is_empty(_runtime));
}

}  // namespace
}  // namespace qm::temp_folder
