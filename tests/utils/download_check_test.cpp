// The download of a signed image against the local fault server: the signed size and SHA-256 are
// enforced while writing, and a transfer slower than the minimum rate fails.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>

#include "pattern_bytes.h"
#include "release_server.h"
#include "support/outcome.h"
#include "utils/download.h"
#include "utils/errors.h"

namespace qm {
namespace {

const RequestOptions kShortTimeouts{std::chrono::milliseconds(2000),
                                    std::chrono::milliseconds(2000)};
// Resumes after a short wait, so that the checks are seen to hold across them.
const ResumeOptions kFastResumes{3, std::chrono::milliseconds(10), 64 * 1024};
// A window short enough for a test; the threshold scaled down with it.
const MinimumRate kFastRule{32 * 1024, std::chrono::milliseconds(600)};

QByteArray digestOf(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

struct SignedDownloadCase {
    const char* name;
    const char* path;     // on the fault server
    qint64 signedSize;    // the signed image: the first signedSize pattern bytes
    bool wrongDigest;     // sign the digest of other bytes
    const char* failure;  // a part of the failure's text; nullptr when the download succeeds
};

class SignedDownloads : public ::testing::TestWithParam<SignedDownloadCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.start());
        savePath = dir.filePath(QStringLiteral("image.dmg"));
    }

    QTemporaryDir dir;
    tools::ReleaseServer server;
    QString savePath;
};

TEST_P(SignedDownloads, DeliverExactlyTheSignedImageOrNothing) {
    const SignedDownloadCase& c = GetParam();
    const QByteArray image = tools::patternBytes(0, c.signedSize);
    const QByteArray digest = c.wrongDigest ? digestOf(image + "x") : digestOf(image);
    const DownloadLimits limits{ExpectedContent{c.signedSize, digest}, kFastRule};
    qint64 mostReported = 0;
    bool wholeReported = false;
    const DownloadProgress onProgress = [&](qint64 received, qint64 total) {
        mostReported = std::max(mostReported, received);
        wholeReported = wholeReported || received == total;
        // What the installation would attach is the file as it is at this moment.
        EXPECT_LE(QFileInfo(savePath).size(), c.signedSize);
    };

    const auto failure = test::failureOf(
        downloadFile(server.baseUrl().toString() + QString::fromUtf8(c.path), savePath, onProgress,
                     kShortTimeouts, kFastResumes, {}, limits));

    EXPECT_LE(mostReported, c.signedSize);
    if (c.failure == nullptr) {
        ASSERT_FALSE(failure) << failure.text().toStdString();
        // The signed size is the total even without a Content-Length; an empty body reports
        // nothing at all.
        EXPECT_EQ(wholeReported, c.signedSize > 0);
        QFile file(savePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == image);
        return;
    }
    ASSERT_TRUE(failure.is<HttpClientError>()) << failure.text().toStdString();
    EXPECT_TRUE(failure.text().startsWith(QString::fromUtf8(networkErrorMarker)));
    EXPECT_TRUE(failure.text().contains(QString::fromUtf8(c.failure)))
        << failure.text().toStdString();
    EXPECT_FALSE(wholeReported) << "a wrong image was reported complete";
    EXPECT_FALSE(QFileInfo::exists(savePath));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedDownloads,
    ::testing::Values(
        SignedDownloadCase{"rightSizeAndDigest", "/bytes/3000000", 3000000, false, nullptr},
        SignedDownloadCase{"rightWithoutLength", "/no-length/300000", 300000, false, nullptr},
        SignedDownloadCase{"emptyImage", "/empty", 0, false, nullptr},
        SignedDownloadCase{"wrongDigest", "/bytes/3000000", 3000000, true, "SHA-256 digest"},
        SignedDownloadCase{"lyingContentLength", "/bytes/3000001", 3000000, false,
                           "announces 3000001 bytes"},
        SignedDownloadCase{"shortBody", "/no-length/200000", 300000, false,
                           "ended after 200000 of the signed image size"},
        SignedDownloadCase{"longBody", "/no-length/300001", 300000, false,
                           "more than the signed image size"},
        SignedDownloadCase{"endlessBody", "/no-length/4000000000", 1000000, false,
                           "more than the signed image size"},
        // 1 KiB every 50 ms is about 20 KiB in a 600 ms window, below the 32 KiB asked for.
        SignedDownloadCase{"trickleBelowTheRate", "/slow/60/50", 60 * 1024, false, "too slow"},
        // 1 KiB every 5 ms, about 120 KiB per window: slow, but fast enough.
        SignedDownloadCase{"steadyAboveTheRate", "/slow/300/5", 300 * 1024, false, nullptr},
        // The checks span every response of a resumed download.
        SignedDownloadCase{"resumedAfterACut", "/resume/cut/600000/300000", 600000, false, nullptr},
        SignedDownloadCase{"wrongDigestAcrossAResume", "/resume/cut/600000/300000", 600000, true,
                           "SHA-256 digest"},
        SignedDownloadCase{"restartedFromZero", "/resume/ignore-range/600000/300000", 600000, false,
                           nullptr},
        SignedDownloadCase{"wrongDigestAfterARestart", "/resume/ignore-range/600000/300000", 600000,
                           true, "SHA-256 digest"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
