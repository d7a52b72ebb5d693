// A mirror's odd but harmless answers: folded header lines (obs-fold), lines of blanks among them,
// an interim head before the final one, and trailers after a chunked body. The exchange takes its
// one head once, and the signed image arrives whole in its file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <utility>
#include <vector>

#include "download/download.h"
#include "lane_exchange.h"
#include "pattern_bytes.h"
#include "raw_answer_server.h"
#include "support/outcome.h"
#include "transfer/transfer_lane.h"

namespace qm {
namespace {

using test::exchangeOn;
using test::failureOf;

// The body of every answer; the heads that announce a length say 300000.
constexpr qint64 kImageSize = 300000;
const RequestOptions kShortTimeouts{std::chrono::milliseconds(2000),
                                    std::chrono::milliseconds(2000)};

enum class Framing { Length, Chunked };

struct OddHeadCase {
    const char* name;
    const char* head;  // up to and including the empty line that ends it
    Framing framing;
    const char* trailers;  // chunked: what follows the last chunk, up to the empty line
    std::vector<std::pair<QByteArray, QByteArray>> fields;  // the accepted head's, in order
};

std::ostream& operator<<(std::ostream& out, const OddHeadCase& c) {
    return out << c.name;
}

const OddHeadCase oddHeadCases[] = {
    {"blankFoldedLineInTheHead",
     "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n   \r\nX-Mirror: east\r\n\r\n",
     Framing::Length,
     "",
     {{"Content-Length", "300000"}, {"X-Mirror", "east"}}},
    {"foldedValues",
     "HTTP/1.1 200 OK\r\nX-Mirror: east\r\n\t and  west \r\nX-Note:\r\n  late\r\n"
     "Content-Length: 300000\r\n\r\n",
     Framing::Length,
     "",
     {{"X-Mirror", "east and  west"}, {"X-Note", "late"}, {"Content-Length", "300000"}}},
    {"interimHeadFirst",
     "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
     "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n",
     Framing::Length,
     "",
     {{"Content-Length", "300000"}}},
    {"blankLineAmongTrailers",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
     Framing::Chunked,
     "   \r\nX-Checksum: abc\r\n\r\n",
     {{"Transfer-Encoding", "chunked"}}},
    {"foldedTrailers",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
     Framing::Chunked,
     "X-Checksum: abc\r\n\t\r\n def\r\n\r\n",
     {{"Transfer-Encoding", "chunked"}}},
};

QByteArray image() {
    return tools::patternBytes(0, kImageSize);
}

QByteArray answerFor(const OddHeadCase& c) {
    QByteArray answer(c.head);
    if (c.framing == Framing::Length) {
        return answer + image();
    }
    constexpr qint64 kChunk = 64 * 1024;
    const QByteArray body = image();
    for (qint64 at = 0; at < body.size(); at += kChunk) {
        const QByteArray chunk = body.mid(at, kChunk);
        answer += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return answer + "0\r\n" + c.trailers;
}

class OddHeads : public ::testing::TestWithParam<OddHeadCase> {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    test::RawAnswerServer server{answerFor(GetParam())};
};

TEST_P(OddHeads, GiveTheExchangeOneHeadAndTheWholeBody) {
    const OddHeadCase& c = GetParam();
    const QList<std::pair<QByteArray, QByteArray>> fields(c.fields.begin(), c.fields.end());
    int heads = 0;  // written on the lane's thread, read once the exchange has ended
    ResponseHead taken;
    QByteArray body;
    ExchangeHandlers handlers;
    handlers.onHead = [&](const ResponseHead& head) {
        ++heads;
        taken = head;
    };
    handlers.onBody = [&](const char* data, qint64 size) { body.append(data, size); };

    TransferLane lane;
    const ExchangeEnd end = QCoro::waitFor(exchangeOn(
        &lane, ExchangeRequest{QUrl(server.url(QStringLiteral("/image.dmg"))), {}, kShortTimeouts},
        std::move(handlers)));

    EXPECT_FALSE(end.failure) << test::Failure{end.failure}.text().toStdString();
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(taken.status, 200);
    EXPECT_EQ(taken.fields, fields);
    ASSERT_TRUE(end.head.has_value());
    EXPECT_EQ(end.head->status, 200);
    EXPECT_EQ(end.head->fields, fields);
    EXPECT_TRUE(body == image()) << "received " << body.size() << " bytes";
}

TEST_P(OddHeads, DeliverTheSignedImageIntoItsFile) {
    QTemporaryDir dir;
    const QString savePath = dir.path() + QStringLiteral("/image.dmg");
    DownloadLimits limits;
    limits.expected = ExpectedContent{kImageSize, tools::patternSha256(kImageSize)};
    qint64 reported = 0;
    const auto failure = failureOf(downloadFile(
        server.url(QStringLiteral("/image.dmg")), savePath,
        [&](qint64 received, qint64) { reported = received; }, kShortTimeouts,
        ResumeOptions{0, std::chrono::milliseconds(10), 64 * 1024}, {}, limits));

    ASSERT_FALSE(failure) << failure.text().toStdString();
    EXPECT_EQ(reported, kImageSize);
    QFile file(savePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no file at the save path";
    EXPECT_TRUE(file.readAll() == image());
}

INSTANTIATE_TEST_SUITE_P(Cases, OddHeads, ::testing::ValuesIn(oddHeadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
