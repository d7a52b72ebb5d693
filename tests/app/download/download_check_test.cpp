// The download of a signed image against the local fault server: the signed size and SHA-256 are
// enforced while writing, and a transfer slower than the minimum rate fails; the rate rule itself
// on times of its own.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>

#include "base/errors.h"
#include "download/download.h"
#include "pattern_bytes.h"
#include "release_server.h"
#include "support/outcome.h"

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

// A rule that only a transfer stopped for most of a window breaks: what the rule says near its
// edge is decided by the RateRule table, on times of its own.
const MinimumRate kLenientRule{4 * 1024, std::chrono::milliseconds(600)};

struct SignedDownloadCase {
    const char* name;
    const char* path;     // on the fault server
    qint64 signedSize;    // the signed image: the first signedSize pattern bytes
    bool wrongDigest;     // sign the digest of other bytes
    const char* failure;  // a part of the failure's text; nullptr when the download succeeds
    MinimumRate rule = kFastRule;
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
    const DownloadLimits limits{ExpectedContent{c.signedSize, digest}, c.rule};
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
        // 1 KiB every 50 ms is about 12 KiB in a 600 ms window, below the 32 KiB asked for; a
        // busy machine only makes it slower.
        SignedDownloadCase{"trickleBelowTheRate", "/slow/60/50", 60 * 1024, false, "too slow"},
        // 1 KiB every 5 ms for about 1.5 s, about 120 KiB per window: the rule, checked over
        // several windows, lets it through even when every piece comes up to 140 ms late.
        SignedDownloadCase{"steadyAboveTheRate", "/slow/300/5", 300 * 1024, false, nullptr,
                           kLenientRule},
        // The checks span every response of a resumed download.
        SignedDownloadCase{"resumedAfterACut", "/resume/cut/600000/300000", 600000, false, nullptr},
        SignedDownloadCase{"wrongDigestAcrossAResume", "/resume/cut/600000/300000", 600000, true,
                           "SHA-256 digest"},
        SignedDownloadCase{"restartedFromZero", "/resume/ignore-range/600000/300000", 600000, false,
                           nullptr},
        SignedDownloadCase{"wrongDigestAfterARestart", "/resume/ignore-range/600000/300000", 600000,
                           true, "SHA-256 digest"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rate rule on times the test gives: pieces of pieceBytes at firstMs, firstMs + everyMs, ...
// up to lastMs, the rule asked every checkEveryMs (each bucket's length or more in the download),
// against 32 KiB per 600 ms (buckets of 20 ms).
struct RateCase {
    const char* name;
    qint64 pieceBytes;
    int firstMs;
    int everyMs;
    int lastMs;
    int checkEveryMs;
    int firstTooSlowMs;  // -1: never within 1500 ms
};

std::ostream& operator<<(std::ostream& out, const RateCase& c) {
    return out << c.name;
}

class RateRule : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateRule, JudgesTheBytesOfTheLastWindowFromTheFirstFullWindowOn) {
    const RateCase& c = GetParam();
    RateWindow window(kFastRule);
    int firstTooSlow = -1;
    QString reason;
    for (int ms = 0; ms <= 1500 && firstTooSlow < 0; ++ms) {
        if (ms >= c.firstMs && ms <= c.lastMs && (ms - c.firstMs) % c.everyMs == 0) {
            window.count(c.pieceBytes, std::chrono::milliseconds(ms));
        }
        if (ms % c.checkEveryMs == 0) {
            reason = window.tooSlowAt(std::chrono::milliseconds(ms));
            firstTooSlow = reason.isEmpty() ? -1 : ms;
        }
    }
    EXPECT_EQ(firstTooSlow, c.firstTooSlowMs) << reason.toStdString();
    if (firstTooSlow >= 0) {
        EXPECT_TRUE(reason.contains(QStringLiteral("too slow"))) << reason.toStdString();
    }
}

constexpr int kKiB = 1024;

INSTANTIATE_TEST_SUITE_P(
    Cases, RateRule,
    ::testing::Values(
        // About 120 KiB in every window.
        RateCase{"steadyAboveTheRate", kKiB, 0, 5, 1500, 1, -1},
        // 12 KiB in the first window; nothing is judged before it is full.
        RateCase{"trickleBelowTheRate", kKiB, 0, 50, 1500, 1, 600},
        RateCase{"silentFromTheStart", 0, 0, 1, 1500, 1, 600},
        // A window is 580 to 600 ms of buckets: 32 pieces every 18 ms are always in it, 30 every
        // 20 ms are not enough.
        RateCase{"justFastEnough", kKiB, 0, 18, 1500, 1, -1},
        RateCase{"justTooSlow", kKiB, 0, 20, 1500, 1, 600},
        // A burst counts until its bucket leaves the window, and no longer.
        RateCase{"burstThenSilence", 100 * kKiB, 300, 1, 300, 1, 900},
        // 61 pieces up to 300 ms: fewer than 32 of them are left in the window from 740 ms on.
        RateCase{"steadyThenSilence", kKiB, 0, 5, 300, 1, 740},
        // Asked again only when the ring of buckets has turned twice: the burst's bucket (the
        // second) was skipped since, and holds nothing now.
        RateCase{"burstNotCountedAgainAfterTheRingTurned", 100 * kKiB, 20, 1, 20, 1200, 1200}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
