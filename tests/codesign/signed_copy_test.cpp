// The copy that is verified as it is written: it creates exactly what the signature lists, from
// bytes that hash to the signed digests, and refuses a source that differs, at once and without
// blocking. What it installs is what it checked, even when the staging folder is renamed and a
// decoy planted under its name meanwhile.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>

#include "codesign/codesign.h"
#include "install_transaction/install_transaction.h"
#include "install_transaction/transaction_error.h"
#include "install_transaction/transaction_fixture.h"

namespace qm::transaction::testing {
namespace {

namespace fs = std::filesystem;
using namespace native::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct RefusedSource {
    const char* name;
    std::function<void(const std::string& bundle, const std::string& scratch)> spoil;
    const char* reason;

    friend void PrintTo(const RefusedSource& c, std::ostream* out) { *out << c.name; }
};

const RefusedSource refusedSources[] = {
    {"FileChangedAfterSigning",
     [](const std::string& bundle, const std::string&) {
         writeFile(bundle + "/Contents/Resources/Deep/er/file", "changed", 0444);
     },
     "Contents/Resources/Deep/er/file: its contents differ from the signed ones"},
    {"FifoInPlaceOfASignedFile",
     [](const std::string& bundle, const std::string&) {
         fs::remove(bundle + "/Contents/Resources/marker");
         ::mkfifo((bundle + "/Contents/Resources/marker").c_str(), 0644);
     },
     "Contents/Resources/marker: it is a FIFO, but the signature lists a file"},
    {"SymlinkInPlaceOfASignedFile",
     [](const std::string& bundle, const std::string&) {
         fs::remove(bundle + "/Contents/Resources/marker");
         makeSymlink("/etc/passwd", bundle + "/Contents/Resources/marker");
     },
     "it is a symlink, but the signature lists a file"},
    {"SymlinkInPlaceOfASignedFolder",
     [](const std::string& bundle, const std::string& scratch) {
         fs::rename(bundle + "/Contents/Resources/Deep", scratch + "/Deep");
         makeSymlink(scratch + "/Deep", bundle + "/Contents/Resources/Deep");
     },
     "it is a symlink, but the signature lists a directory"},
    {"SymlinkRetargeted",
     [](const std::string& bundle, const std::string&) {
         fs::remove(bundle + "/Contents/Current");
         makeSymlink("Resources", bundle + "/Contents/Current");
     },
     "Contents/Current: it points elsewhere than the signed target"},
    {"SignedFileMissing",
     [](const std::string& bundle, const std::string&) {
         fs::remove(bundle + "/Contents/Resources/empty");
     },
     "Contents/Resources/empty: cannot read it"},
    {"SignedByAnotherKey",
     [](const std::string& bundle, const std::string& scratch) {
         signBundle(bundle, makeSigningKey(scratch, "other"));
     },
     "signed by another signer"},
    {"ManifestAlteredAfterSigning",
     [](const std::string& bundle, const std::string&) {
         const std::string file = bundle + "/Contents/_CodeSignature/signature.json";
         std::string text = readFile(file);
         text.replace(text.find("\"0755\""), 6, "\"0777\"");
         writeFile(file, text, 0644);
     },
     "bad signature"},
    {"SourceIsASymlinkToTheBundle",
     [](const std::string& bundle, const std::string& scratch) {
         fs::rename(bundle, scratch + "/real.app");
         makeSymlink(scratch + "/real.app", bundle);
     },
     "the bundle path is a symlink"},
    {"SourceIsAFifo",
     [](const std::string& bundle, const std::string&) {
         fs::remove_all(bundle);
         ::mkfifo(bundle.c_str(), 0644);
     },
     "the bundle path is not a folder"},
};

class RefusedSourceTest : public TransactionTest,
                          public ::testing::WithParamInterface<RefusedSource> {};

TEST_P(RefusedSourceTest, IsRefusedAndNothingChanges) {
    GetParam().spoil(source(), _scratch.path());
    const auto before = treeOf(applications());

    try {
        installSignedBundle(_applicationsFd, applications(), QString::fromStdString(source()),
                            trustedKey());
        FAIL() << "the installation succeeded";
    } catch (const TransactionError& error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().reason));
    }

    EXPECT_EQ(treeOf(applications()), before);
}

INSTANTIATE_TEST_SUITE_P(Sources, RefusedSourceTest, ::testing::ValuesIn(refusedSources),
                         [](const auto& info) { return std::string(info.param.name); });

// The copy's space is budgeted at once, from the signed sizes: a source whose files were grown
// (sparse) or shrunk after signing is refused before a byte of them is written, and a bundle
// whose signed files together need more than an unprivileged user may still use is refused
// before the copy starts. The applications folder is a small file system of its own.
struct SpaceCase {
    const char* name;
    // Changes the signed source bundle; scratch is a folder outside the small file system.
    std::function<void(const std::string& bundle, const SigningKey& key)> shape;
    const char* reason;

    friend void PrintTo(const SpaceCase& c, std::ostream* out) { *out << c.name; }
};

constexpr std::uint64_t smallFileSystem = 4 << 20;

const SpaceCase spaceCases[] = {
    {"TwentyFilesGrownSparseToTheFreeSpace",
     [](const std::string& bundle, const SigningKey& key) {
         for (int i = 0; i < 20; ++i) {
             writeFile(bundle + "/Contents/Resources/r" + std::to_string(i), "signed", 0644);
         }
         signBundle(bundle, key);
         for (int i = 0; i < 20; ++i) {
             fs::resize_file(bundle + "/Contents/Resources/r" + std::to_string(i),
                             smallFileSystem - (64 << 10));
         }
     },
     "its contents differ from the signed ones"},
    {"AFileShrunk",
     [](const std::string& bundle, const SigningKey&) {
         fs::resize_file(bundle + "/Contents/Resources/marker", 1);
     },
     "its contents differ from the signed ones"},
    {"SignedFilesThatTogetherDoNotFit",
     [](const std::string& bundle, const SigningKey& key) {
         for (int i = 0; i < 3; ++i) {
             writeFile(bundle + "/Contents/Resources/large" + std::to_string(i),
                       std::string(3 << 19, 'x'), 0644);
         }
         signBundle(bundle, key);
     },
     "No space left on device: the copy needs"},
    {"ASignatureWithoutSizes",
     [](const std::string& bundle, const SigningKey&) {
         const std::string signature = bundle + "/Contents/_CodeSignature/signature.json";
         std::string text = readFile(signature);
         text.replace(text.find("qm-codesign/2"), 13, "qm-codesign/1");
         writeFile(signature, text, 0644);
     },
     "unsupported format"},
};

class SpaceBudgetTest : public TransactionTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(SpaceBudgetTest, IsRefusedBeforeTheFreeSpaceShrinks) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    const std::string small = _scratch / "small";
    makeFolder(small, 0755);
    const std::string options = "size=" + std::to_string(smallFileSystem) + ",mode=0755";
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        GTEST_SKIP() << "a small file system cannot be mounted here";
    }
    GetParam().shape(source(), _key);
    const int smallFd = ::open(small.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statvfs before {};
    ::fstatvfs(smallFd, &before);

    std::string error;
    try {
        installSignedBundle(smallFd, small, QString::fromStdString(source()), trustedKey());
    } catch (const TransactionError& refusal) {
        error = refusal.what();
    }
    struct statvfs after {};
    ::fstatvfs(smallFd, &after);
    const std::vector<std::string> left = entriesOf(small);
    ::close(smallFd);
    ::umount2(small.c_str(), MNT_DETACH);

    EXPECT_THAT(error, HasSubstr(GetParam().reason));
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(after.f_bavail, before.f_bavail);
}

INSTANTIATE_TEST_SUITE_P(Sources, SpaceBudgetTest, ::testing::ValuesIn(spaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransactionTest, ProcIsRefusedAsASource) {
    EXPECT_THROW(
        installSignedBundle(_applicationsFd, applications(), QStringLiteral("/proc"), trustedKey()),
        TransactionError);
    EXPECT_THAT(entriesOf(applications()), ElementsAre("Quillmere.app"));
}

TEST_F(TransactionTest, TheCopyIsTheSignedBundleAndNothingElse) {
    writeFile(source() + "/Contents/Resources/unsigned-extra", "not signed", 0644);
    writeFile(source() + "/Contents/_CodeSignature/extra", "not signed", 0644);
    const auto signedTree = [&] {
        auto tree = treeOf(source());
        tree.erase("Contents/Resources/unsigned-extra");
        tree.erase("Contents/_CodeSignature/extra");
        return tree;
    }();

    Installed result = installSignedBundle(_applicationsFd, applications(),
                                           QString::fromStdString(source()), trustedKey());

    EXPECT_EQ(treeOf(installed()), signedTree);
    EXPECT_EQ(modeOf(installed()), 0755);
    EXPECT_NO_THROW(codesign::verifyBundle(QString::fromStdString(installed()), trustedKey()));
    result.staging.remove();
    EXPECT_THAT(entriesOf(applications()), ElementsAre("Quillmere.app"));
}

// Rewrites a file of the source with bytes of its own size at the first read of the source, as
// the user whose bundle root copies could once the verification before the prompt has passed.
class RewriteAtFirstRead final : public codesign::CopyHooks {
public:
    RewriteAtFirstRead(std::string file, std::string bytes)
        : _file(std::move(file)), _bytes(std::move(bytes)) {}

    void beginSourceAccess() override {
        if (!_rewritten) {
            _rewritten = true;
            writeFile(_file, _bytes, 0644);
        }
    }

    bool rewritten() const { return _rewritten; }

private:
    std::string _file;
    std::string _bytes;
    bool _rewritten = false;
};

// The size matches the signed one, so only the digest of the bytes copied can refuse the file.
TEST_F(TransactionTest, AFileRewrittenWithBytesOfTheSignedSizeIsRefusedByItsDigest) {
    const std::string marker = source() + "/Contents/Resources/marker";
    ASSERT_NO_THROW(codesign::verifyBundle(QString::fromStdString(source()), trustedKey()));
    RewriteAtFirstRead rewrite(marker, "NEW");
    InstallOptions options;
    options.sourceHooks = &rewrite;
    const auto before = treeOf(applications());

    try {
        installSignedBundle(_applicationsFd, applications(), QString::fromStdString(source()),
                            trustedKey(), options);
        FAIL() << "the installation succeeded";
    } catch (const TransactionError& error) {
        EXPECT_THAT(error.what(), HasSubstr("Contents/Resources/marker: its contents differ from "
                                            "the signed ones"));
    }

    ASSERT_TRUE(rewrite.rewritten());
    EXPECT_EQ(readFile(marker), "NEW");
    EXPECT_EQ(treeOf(applications()), before);
}

// Renames the staging folder away and plants a decoy under its name the first time the source is
// read, as another user who may write the applications folder could.
class PlantDecoy final : public codesign::CopyHooks {
public:
    PlantDecoy(const std::string& applications,
               const std::function<void(const std::string&)>& plant)
        : _applications(applications), _plant(plant) {}

    void beginSourceAccess() override {
        if (_done) {
            return;
        }
        _done = true;
        for (const auto& entry : fs::directory_iterator(_applications)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(stagingPrefix)) {
                fs::rename(entry.path(), _applications + "/moved-away");
                _plant(entry.path().string());
            }
        }
    }

private:
    std::string _applications;
    std::function<void(const std::string&)> _plant;
    bool _done = false;
};

TEST_F(TransactionTest, ARenamedStagingFolderAndADecoyChangeNothingThatIsInstalled) {
    std::string decoy;
    PlantDecoy plant(applications(), [&](const std::string& path) {
        decoy = path;
        writeFile(path + "/Quillmere.app/Contents/Resources/marker", "trojan", 0644);
    });
    InstallOptions options;
    options.sourceHooks = &plant;

    Installed result = installSignedBundle(_applicationsFd, applications(),
                                           QString::fromStdString(source()), trustedKey(), options);

    ASSERT_FALSE(decoy.empty());
    EXPECT_EQ(readFile(installed() + "/Contents/Resources/marker"), "new");
    EXPECT_NO_THROW(codesign::verifyBundle(QString::fromStdString(installed()), trustedKey()));
    // The old bundle went into the real staging folder, wherever it is now, and is deleted with
    // it; the decoy is someone else's and stays.
    EXPECT_EQ(readFile(applications() + "/moved-away/Quillmere.app/Contents/Resources/marker"),
              "old");
    result.staging.remove();
    EXPECT_FALSE(exists(applications() + "/moved-away"));
    EXPECT_EQ(readFile(decoy + "/Quillmere.app/Contents/Resources/marker"), "trojan");
}

// Replaces a file of the source by a FIFO just before the at-th read of the source, as the user
// whose bundle root reads could between any two of root's steps.
class FifoAtRead final : public codesign::CopyHooks {
public:
    FifoAtRead(std::string file, int at) : _file(std::move(file)), _at(at) {}

    void beginSourceAccess() override {
        if (++_reads == _at) {
            fs::rename(_file, _file + ".real");
            ::mkfifo(_file.c_str(), 0644);
            _swapped = true;
        }
    }

    bool swapped() const { return _swapped; }

    // Lets an open that waits for a writer go on, then puts the file back.
    void undo() const {
        const int writer = ::open(_file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
        fs::remove(_file);
        fs::rename(_file + ".real", _file);
    }

private:
    std::string _file;
    int _at;
    int _reads = 0;
    bool _swapped = false;
};

// One run per read of the source, the swap before that read: the run ends, at once, with either
// the signed bytes installed (the file was open already) or a refusal; one of the swaps falls
// between the look at the file and its opening, which the copy must notice without waiting for a
// writer of the FIFO.
TEST_F(TransactionTest, AFileSwappedForAFifoAtAnyReadNeverBlocksTheCopy) {
    const std::string marker = source() + "/Contents/Resources/marker";
    int changedWhileCopied = 0;
    for (int at = 1;; ++at) {
        FifoAtRead swap(marker, at);
        InstallOptions options;
        options.sourceHooks = &swap;
        auto run = std::async(std::launch::async, [&] {
            return installSignedBundle(_applicationsFd, applications(),
                                       QString::fromStdString(source()), trustedKey(), options);
        });
        const bool ended = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!ended) {
            swap.undo();
            run.wait();
            FAIL() << "the copy waited on the FIFO swapped in before read " << at;
        }
        try {
            Installed result = run.get();
            EXPECT_EQ(readFile(installed() + "/Contents/Resources/marker"), "new") << at;
            result.staging.remove();
        } catch (const TransactionError& error) {
            EXPECT_TRUE(swap.swapped()) << error.what();
            EXPECT_THAT(error.what(), HasSubstr("Contents/Resources/marker")) << at;
            changedWhileCopied +=
                std::string(error.what()).find("it changed while it was being copied") !=
                std::string::npos;
        }
        if (!swap.swapped()) {
            break;  // the run read the source fewer times than `at`: every read had its turn
        }
        swap.undo();
    }
    EXPECT_EQ(changedWhileCopied, 1);
    EXPECT_THAT(entriesOf(applications()), ElementsAre("Quillmere.app"));
}

// The installed bundle folder opens for every user of the machine, whatever the mode of the
// folder it was copied from.
class InstalledModeTest : public TransactionTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(InstalledModeTest, TheBundleFolderIs0755) {
    ASSERT_EQ(::chmod(source().c_str(), GetParam()), 0);

    Installed result = installSignedBundle(_applicationsFd, applications(),
                                           QString::fromStdString(source()), trustedKey());

    EXPECT_EQ(modeOf(installed()), 0755);
    result.staging.remove();
}

INSTANTIATE_TEST_SUITE_P(SourceFolderModes, InstalledModeTest, ::testing::Values(0500, 0700, 0755),
                         [](const auto& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Mode%04o", info.param);
                             return std::string(name);
                         });

}  // namespace
}  // namespace qm::transaction::testing
