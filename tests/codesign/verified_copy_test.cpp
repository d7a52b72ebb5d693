// The verification that is also the copy: over the table of bundles of the verification tests,
// it must refuse exactly what verifyBundle refuses, with the same text, and copy only what is
// signed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <map>
#include <string>
#include <vector>

#include "bundle_changes.h"
#include "bundle_sandbox.h"
#include "codesign/codesign.h"
#include "codesign/verified_copy.h"

namespace qm::codesign::test {
namespace {

using ::testing::HasSubstr;

using CopyCase = NamedBundleChange;

class CountingHooks final : public CopyHooks {
public:
    void fileWritten(int /*fd*/) override { ++files; }
    int files = 0;
};

// Runs f and returns the text of the SignatureError it threw, or "" when it threw none.
template <typename F>
std::string refusalOf(F f) {
    try {
        f();
    } catch (const SignatureError& error) {
        return error.what();
    }
    return {};
}

// The files and symlinks below folder (only the regular files with withSymlinks false), as paths
// relative to it.
QStringList filesBelow(const QString& folder, bool withSymlinks = true) {
    QStringList found;
    QDirIterator it(folder,
                    QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot |
                        (withSymlinks ? QDir::Filters() : QDir::NoSymLinks),
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << it.next().mid(folder.size() + 1);
    }
    found.sort();
    return found;
}

class CopyVerifiedBundle : public ::testing::TestWithParam<CopyCase> {
protected:
    CopyVerifiedBundle() : key(PublicKey::load(sandbox.trustedPublicKey())) {
        EXPECT_TRUE(QDir().mkdir(target()));
    }
    ~CopyVerifiedBundle() override { ::close(targetFd); }

    QString target() const { return sandbox.root() + QStringLiteral("/target"); }
    QString copy() const { return target() + QStringLiteral("/copy.app"); }
    void openTarget() {
        targetFd = ::open(QFile::encodeName(target()).constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(targetFd, 0);
    }

    BundleSandbox sandbox;
    PublicKey key;
    int targetFd = -1;
};

TEST_P(CopyVerifiedBundle, RefusesAsTheVerificationDoesAndCopiesOnlySignedEntries) {
    GetParam().change(sandbox);
    openTarget();
    const std::string verdict = refusalOf([&] { verifyBundle(sandbox.bundle(), key); });
    CountingHooks hooks;
    const std::string refusal =
        refusalOf([&] { copyVerifiedBundle(sandbox.bundle(), key, targetFd, "copy.app", hooks); });

    EXPECT_EQ(refusal, verdict);
    if (verdict.empty()) {
        // Accepted: the copy is the signed bundle, and every file of it was reported.
        EXPECT_EQ(refusalOf([&] { verifyBundle(copy(), key); }), "");
        EXPECT_EQ(filesBelow(copy()), filesBelow(sandbox.bundle()));
        EXPECT_EQ(hooks.files, filesBelow(copy(), false).size());
        struct stat copied {};
        ASSERT_EQ(::stat(QFile::encodeName(copy()).constData(), &copied), 0);
        EXPECT_EQ(copied.st_mode & 07777, 0755u);
        return;
    }
    // Refused: whatever was copied so far is only what the signature lists.
    for (const QString& path : filesBelow(copy())) {
        EXPECT_THAT(path.toStdString(), ::testing::Not(HasSubstr("extra")));
        EXPECT_THAT(path.toStdString(), ::testing::Not(HasSubstr("CodeResources")));
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, CopyVerifiedBundle, ::testing::ValuesIn(bundleChanges),
                         [](const auto& info) { return std::string(info.param.name); });

class CopyVerifiedBundleWrites : public CopyVerifiedBundle {};

// A write that fails is the copy's failure, not the bundle's: it must not read as a refusal.
TEST_F(CopyVerifiedBundleWrites, AFailedWriteIsACopyWriteErrorNotARefusal) {
    openTarget();
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    CountingHooks hooks;
    std::string failure;
    try {
        copyVerifiedBundle(sandbox.bundle(), key, targetFd, "copy.app", hooks);
    } catch (const CopyWriteError& error) {
        failure = error.what();
    } catch (const SignatureError& error) {
        failure = std::string("refused: ") + error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_THAT(failure,
                ::testing::StartsWith("cannot write the copy of Contents/Resources/palette.dat"));
}

class VerifyAssembledBundle : public CopyVerifiedBundle {
protected:
    std::string refusalWith(const std::map<std::string, std::string>& digests) {
        return refusalOf([&] {
            verifyAssembledBundle(targetFd, "Quillmere.app", sandbox.bundle(), key, digests);
        });
    }
};

// With the digests of what is on disk, the check without reading refuses exactly what the
// verification that reads every file refuses.
TEST_P(VerifyAssembledBundle, RefusesAsTheVerificationDoesWithTheDigestsOfWhatWasWritten) {
    GetParam().change(sandbox);
    const std::string verdict = refusalOf([&] { verifyBundle(sandbox.bundle(), key); });
    targetFd = ::open(QFile::encodeName(sandbox.root()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(targetFd, 0);
    EXPECT_EQ(refusalWith(fileDigestsBelow(sandbox.bundle())), verdict);
}

INSTANTIATE_TEST_SUITE_P(Bundles, VerifyAssembledBundle, ::testing::ValuesIn(bundleChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopyVerifiedBundleWrites, AFileWrittenWithAnotherDigestOrNotRecordedIsRefused) {
    targetFd = ::open(QFile::encodeName(sandbox.root()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(targetFd, 0);
    const std::map<std::string, std::string> written = fileDigestsBelow(sandbox.bundle());
    const auto refusalWith = [&](const std::map<std::string, std::string>& digests) {
        return refusalOf([&] {
            verifyAssembledBundle(targetFd, "Quillmere.app", sandbox.bundle(), key, digests);
        });
    };
    EXPECT_EQ(refusalWith(written), "");

    std::map<std::string, std::string> wrongDigest = written;
    wrongDigest["Contents/Resources/palette.dat"] = std::string(64, '0');
    EXPECT_THAT(refusalWith(wrongDigest),
                HasSubstr("changed entry Contents/Resources/palette.dat: its contents differ"));

    std::map<std::string, std::string> notRecorded = written;
    notRecorded.erase("Contents/MacOS/Quillmere");
    EXPECT_THAT(refusalWith(notRecorded), HasSubstr("Contents/MacOS/Quillmere"));
}

}  // namespace
}  // namespace qm::codesign::test
