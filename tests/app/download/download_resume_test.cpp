// Resuming a broken image download against the local fault server: which breaks are resumed,
// how each answer to a range request is taken, and that every way of ending leaves no file and
// no endless loop.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "base/errors.h"
#include "download/download.h"
#include "download/download_resume.h"
#include "http/content_range.h"
#include "pattern_bytes.h"
#include "release_server.h"
#include "support/outcome.h"

namespace qm {
namespace {

using test::failureOf;

const RequestOptions kShortTimeouts{std::chrono::milliseconds(1000),
                                    std::chrono::milliseconds(1000)};
// Three resumes as the presets build, with waits short enough for a test.
const ResumeOptions kFastResumes{3, std::chrono::milliseconds(10), 64 * 1024};

constexpr qint64 kSize = 600000;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct ResumeCase {
    const char* name;
    const char* path;    // on the fault server; its first answer breaks (see release_server.h)
    bool completes;      // else: HttpClientError, no file
    int resumes;         // how many resumes the download must have waited for
    const char* reason;  // part of the error text when it fails
    int maxResumes = 3;
    const char* neverAsked = nullptr;  // a path on the server the download must never request
};

class DownloadResumes : public ::testing::TestWithParam<ResumeCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.start());
        savePath = dir.path() + QStringLiteral("/image.dmg");
    }

    // Qt Network may send a request again by itself when a connection closes early, so the
    // server sees at least as many range requests as there were resumes.
    int rangeRequestsTo(const QString& path) const {
        int count = 0;
        for (const tools::HttpRequest& request : server.requests(path)) {
            count += request.header("Range").isEmpty() ? 0 : 1;
        }
        return count;
    }

    QTemporaryDir dir;
    tools::ReleaseServer server;
    QString savePath;
};

TEST_P(DownloadResumes, ContinueRestartOrEndAsTheAnswerSays) {
    const ResumeCase& c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    struct Call {
        qint64 received;
        qint64 total;
        qint64 sizeOnDisk;
    };
    QList<Call> calls;
    QList<bool> resuming;
    const DownloadProgress onProgress = [&](qint64 received, qint64 total) {
        calls.append({received, total, QFileInfo(savePath).size()});
    };
    const DownloadResuming onResuming = [&](bool waiting) { resuming.append(waiting); };
    ResumeOptions resume = kFastResumes;
    resume.maxResumes = c.maxResumes;

    const auto failure = failureOf(downloadFile(server.baseUrl().toString() + path, savePath,
                                                onProgress, kShortTimeouts, resume, onResuming));

    EXPECT_EQ(resuming.count(true), c.resumes);
    if (c.neverAsked != nullptr) {
        EXPECT_EQ(server.requestCount(QString::fromUtf8(c.neverAsked)), 0);
    }
    if (c.resumes == 0) {
        EXPECT_EQ(rangeRequestsTo(path), 0);
    } else {
        EXPECT_GE(rangeRequestsTo(path), c.resumes);
    }
    if (!c.completes) {
        ASSERT_TRUE(failure.is<HttpClientError>()) << failure.text().toStdString();
        EXPECT_TRUE(failure.text().contains(QString::fromUtf8(c.reason)))
            << failure.text().toStdString();
        EXPECT_FALSE(QFileInfo::exists(savePath));
        return;
    }
    ASSERT_FALSE(failure) << failure.text().toStdString();
    EXPECT_TRUE(readFile(savePath) == tools::patternBytes(0, kSize));
    // The callback's contract holds across resumes and restarts: the count is what the file
    // holds, it only grows, and it reaches the total once.
    ASSERT_FALSE(calls.isEmpty());
    qint64 previous = 0;
    for (const Call& call : calls) {
        EXPECT_GT(call.received, previous);
        EXPECT_EQ(call.total, kSize);
        EXPECT_GE(call.sizeOnDisk, call.received);  // written before it is reported
        previous = call.received;
    }
    EXPECT_EQ(calls.last().received, kSize);
    // Each resume is announced and then called off.
    ASSERT_FALSE(resuming.isEmpty());
    EXPECT_EQ(resuming.size() % 2, 0);
    EXPECT_TRUE(resuming.first());
    EXPECT_FALSE(resuming.last());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadResumes,
    ::testing::Values(
        ResumeCase{"cutHalfWayResumedWith206", "/resume/cut/600000/300000", true, 1, ""},
        ResumeCase{"stallLongerThanTheTimeoutResumed", "/resume/stall/600000/300000", true, 1, ""},
        ResumeCase{"lastModifiedAsTheValidator", "/resume/last-modified/600000/300000", true, 1,
                   ""},
        ResumeCase{"rangeIgnoredRestartsFromZero", "/resume/ignore-range/600000/300000", true, 1,
                   ""},
        ResumeCase{"changedETagRestartsFromZero", "/resume/new-etag/600000/300000", true, 1, ""},
        ResumeCase{"everyAnswerCutButDeliveringCompletes", "/resume/every/600000/100000", true, 5,
                   ""},
        ResumeCase{"rangeNotSatisfiable", "/resume/416/600000/300000", false, 1, "status 416"},
        ResumeCase{"resumesExhausted", "/resume/dead/600000/300000", false, 3, "GET "},
        ResumeCase{"resumesOffFailsAtTheFirstBreak", "/resume/cut/600000/300000", false, 0, "GET ",
                   0},
        ResumeCase{"noValidator", "/resume/no-validator/600000/300000", false, 0, "GET "},
        ResumeCase{"onlyAWeakETag", "/resume/weak-etag/600000/300000", false, 0, "GET "},
        ResumeCase{"nothingWrittenBeforeTheBreak", "/resume/cut/600000/0", false, 0, "GET "},
        // Bad answers to a range request.
        ResumeCase{"garbageContentRange", "/resume/garbage/600000/300000", false, 1,
                   "no usable Content-Range"},
        ResumeCase{"rangeStartingElsewhere", "/resume/elsewhere/600000/300000", false, 1,
                   "starts at byte 0"},
        ResumeCase{"otherCompleteLength", "/resume/other-length/600000/300000", false, 1,
                   "600100 bytes long"},
        ResumeCase{"oneByteAtATime", "/resume/one-byte/600000/300000", false, 3,
                   "ended at byte 300003"},
        ResumeCase{"restartsThatNeverGetFurther", "/resume/ignore-range-cut/600000/300000", false,
                   3, "GET "},
        // Never followed: the other host's path is never asked for.
        ResumeCase{"redirectToAnotherHost", "/resume/redirect/600000/300000", false, 1,
                   "refused the redirect to http://localhost:", 3, "/other-host"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadResumeRequests, AskForTheRestWithTheFirstValidator) {
    QTemporaryDir dir;
    tools::ReleaseServer server;
    ASSERT_TRUE(server.start());
    const QString path = QStringLiteral("/resume/cut/600000/300000");
    const auto failure = failureOf(downloadFile(server.baseUrl().toString() + path,
                                                dir.path() + QStringLiteral("/image.dmg"), {},
                                                kShortTimeouts, kFastResumes));
    ASSERT_FALSE(failure) << failure.text().toStdString();
    const QList<tools::HttpRequest> requests = server.requests(path);
    ASSERT_GE(requests.size(), 2);
    EXPECT_TRUE(requests.first().header("Range").isEmpty());
    EXPECT_EQ(requests.last().header("Range"), QByteArray("bytes=300000-"));
    EXPECT_EQ(requests.last().header("If-Range"), QByteArray("\"resume-600000\""));
    EXPECT_EQ(requests.last().header("Accept-Encoding"), QByteArray("identity"));
}

struct ETagCase {
    const char* tag;
    bool strong;
};

class ETags : public ::testing::TestWithParam<ETagCase> {};

// Only a strong tag validates a range, for the resumed download and for the update's ranges.
TEST_P(ETags, OnlyAQuotedTagWithoutTheWeakPrefixIsStrong) {
    EXPECT_EQ(isStrongETag(QByteArray(GetParam().tag)), GetParam().strong) << GetParam().tag;
}

INSTANTIATE_TEST_SUITE_P(Cases, ETags,
                         ::testing::Values(ETagCase{"\"abc\"", true}, ETagCase{"\"\"", true},
                                           ETagCase{"W/\"abc\"", false}, ETagCase{"abc", false},
                                           ETagCase{"\"", false}, ETagCase{"\"abc", false},
                                           ETagCase{"", false}));

struct ContentRangeCase {
    const char* text;
    bool parses;
    qint64 first = 0;
    qint64 last = 0;
    qint64 complete = 0;
};

class ContentRanges : public ::testing::TestWithParam<ContentRangeCase> {};

TEST_P(ContentRanges, ParseOnlyASatisfiedRangeWithItsLength) {
    const ContentRangeCase& c = GetParam();
    const std::optional<ContentRange> range = parseContentRange(QByteArray(c.text));
    ASSERT_EQ(range.has_value(), c.parses) << c.text;
    if (range) {
        EXPECT_EQ(range->first, c.first);
        EXPECT_EQ(range->last, c.last);
        EXPECT_EQ(range->complete, c.complete);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentRanges,
    ::testing::Values(
        ContentRangeCase{"bytes 100-199/200", true, 100, 199, 200},
        ContentRangeCase{"Bytes 0-0/1", true, 0, 0, 1},
        ContentRangeCase{" bytes 5-9/10 ", true, 5, 9, 10},
        ContentRangeCase{"bytes 100-199/*", false}, ContentRangeCase{"bytes */200", false},
        ContentRangeCase{"bytes 100-199/199", false}, ContentRangeCase{"bytes 200-100/300", false},
        ContentRangeCase{"bytes -1-5/10", false}, ContentRangeCase{"bytes 1-5/10x", false},
        ContentRangeCase{"items 1-5/10", false}, ContentRangeCase{"bytes=1-5/10", false},
        ContentRangeCase{"bytes 1-5/99999999999999999999", false}, ContentRangeCase{"", false}));

}  // namespace
}  // namespace qm
