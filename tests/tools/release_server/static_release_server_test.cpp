// The release server's static mode, which serves a published release folder: the files as they
// are, and nothing outside the folder; and its response latency, which delays each head without
// holding up other connections.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

#include "release_server.h"

namespace qm {
namespace {

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray header(const tools::ResponsePlan& plan, const QByteArray& name) {
    for (const auto& [key, value] : plan.headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

class StaticReleaseServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        writeFile(root.filePath(QStringLiteral("secret")), "outside");
        writeFile(root.filePath(QStringLiteral("public/dev=false")), "{}");
        writeFile(root.filePath(QStringLiteral("public/images/Q-1-1-macM1.dmg")), "image");
        server.setStaticFolder(root.filePath(QStringLiteral("public")));
    }

    QTemporaryDir root;
    tools::ReleaseServer server;
};

TEST_F(StaticReleaseServer, ServesTheManifestAsJsonAndImagesAsImmutableBytes) {
    const tools::ResponsePlan manifest = server.route({"/dev=false", {}});
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(header(manifest, "Content-Type"), "application/json");
    EXPECT_EQ(manifest.filePath,
              QFileInfo(root.filePath(QStringLiteral("public/dev=false"))).canonicalFilePath());
    const tools::ResponsePlan image = server.route({"/images/Q-1-1-macM1.dmg", {}});
    EXPECT_EQ(image.status, 200);
    EXPECT_TRUE(header(image, "Cache-Control").contains("immutable"));
}

TEST_F(StaticReleaseServer, NeverServesAnythingOutsideTheFolder) {
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("secret")),
                            root.filePath(QStringLiteral("public/images/link"))));
    for (const QByteArray& target :
         {QByteArray("/../secret"), QByteArray("/images/%2e%2e/%2e%2e/secret"),
          QByteArray("/images/%2E%2E%2F%2E%2E%2Fsecret"), QByteArray("/images/link"),
          QByteArray("/images"), QByteArray("/"), QByteArray("/missing")}) {
        const tools::ResponsePlan plan = server.route({target, {}});
        EXPECT_EQ(plan.status, 404) << target.constData();
        EXPECT_TRUE(plan.filePath.isEmpty()) << target.constData();
    }
}

// Ranges of a published image as an update asks for them: one closed range at a time, and the
// two ways a host can refuse them.
struct RangeCase {
    const char* name;
    const char* scenario;
    QByteArray range;
    int status;
    QByteArray contentRange;
    QByteArray contentType;
};

std::ostream& operator<<(std::ostream& out, const RangeCase& c) {
    return out << c.name;
}

class StaticRanges : public StaticReleaseServer, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(StaticRanges, AnswerAsTheHostWould) {
    ASSERT_TRUE(server.setImageScenario(QString::fromLatin1(GetParam().scenario)));
    const tools::ResponsePlan plan =
        server.route({"/images/Q-1-1-macM1.dmg", {{"Range", GetParam().range}}});
    EXPECT_EQ(plan.status, GetParam().status);
    EXPECT_EQ(header(plan, "Content-Range"), GetParam().contentRange);
    EXPECT_EQ(header(plan, "Content-Type"), GetParam().contentType);
    if (GetParam().status == 206 && !GetParam().contentRange.isEmpty()) {
        EXPECT_EQ(plan.rangeEnd - plan.rangeStart, 3) << "bytes 1 to 3 of \"image\"";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaticRanges,
    ::testing::Values(RangeCase{"closedRange", "normal", "bytes=1-3", 206, "bytes 1-3/5",
                                "application/octet-stream"},
                      RangeCase{"closedRangePastTheEnd", "normal", "bytes=2-99", 206, "bytes 2-4/5",
                                "application/octet-stream"},
                      RangeCase{"severalRangesGetTheWhole", "normal", "bytes=0-1,3-4", 200, "",
                                "application/octet-stream"},
                      RangeCase{"hostWithoutRanges", "no-ranges", "bytes=1-3", 200, "",
                                "application/octet-stream"},
                      RangeCase{"multipartAnswer", "multipart-ranges", "bytes=1-3", 206, "",
                                "multipart/byteranges; boundary=qm-parts"}),
    [](const auto& info) { return std::string(info.param.name); });

// One request over a raw socket, recording when the status line of the answer arrives.
struct TimedRequest {
    QByteArray head;  // the request head, without the blank line
    QTcpSocket socket;
    QElapsedTimer clock;  // started as the request is written
    QByteArray received;
    qint64 statusLineMs = -1;

    explicit TimedRequest(QByteArray requestHead) : head(std::move(requestHead)) {}
    bool answered() const { return statusLineMs >= 0; }
    int status() const { return received.mid(9, 3).toInt(); }  // "HTTP/1.1 NNN"
};

// Sends every request at once over its own connection and runs the event loop until each has
// its status line or timeoutMs has passed.
void sendAll(const std::vector<std::unique_ptr<TimedRequest>>& requests, quint16 port,
             int timeoutMs = 10000) {
    QEventLoop loop;
    const auto allAnswered = [&requests] {
        for (const auto& request : requests) {
            if (!request->answered()) {
                return false;
            }
        }
        return true;
    };
    for (const auto& request : requests) {
        TimedRequest* r = request.get();
        QObject::connect(&r->socket, &QTcpSocket::connected, &loop, [r] {
            r->clock.start();
            r->socket.write(r->head + "\r\nHost: 127.0.0.1\r\n\r\n");
        });
        QObject::connect(&r->socket, &QTcpSocket::readyRead, &loop, [r, &loop, &allAnswered] {
            r->received += r->socket.readAll();
            if (!r->answered() && r->received.contains("\r\n")) {
                r->statusLineMs = r->clock.elapsed();
                if (allAnswered()) {
                    loop.quit();
                }
            }
        });
    }
    for (const auto& request : requests) {
        request->socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
}

constexpr std::chrono::milliseconds kLatency{300};

// Each kind of answer waits: a whole body, a range, an error, a static file.
struct LatencyCase {
    const char* name;
    QByteArray request;
    int status;
    bool staticFolder;
};

std::ostream& operator<<(std::ostream& out, const LatencyCase& c) {
    return out << c.name;
}

class LatencyServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        writeFile(root.filePath(QStringLiteral("dev=false")), "{}");
        server.setResponseLatency(kLatency);
        ASSERT_TRUE(server.start());
    }

    QTemporaryDir root;
    tools::ReleaseServer server;
};

class ResponseLatency : public LatencyServer, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(ResponseLatency, TheHeadComesNoSoonerThanTheLatency) {
    if (GetParam().staticFolder) {
        server.setStaticFolder(root.path());
    }
    std::vector<std::unique_ptr<TimedRequest>> requests;
    requests.push_back(std::make_unique<TimedRequest>(GetParam().request));
    sendAll(requests, server.serverPort());
    const TimedRequest& answer = *requests.front();
    ASSERT_TRUE(answer.answered()) << "no answer at all";
    EXPECT_EQ(answer.status(), GetParam().status) << answer.received.left(200).constData();
    EXPECT_GE(answer.statusLineMs, kLatency.count());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseLatency,
    ::testing::Values(
        LatencyCase{"wholeBody", "GET /bytes/16 HTTP/1.1", 200, false},
        LatencyCase{"range", "GET /image/Quillmere.dmg HTTP/1.1\r\nRange: bytes=10-19", 206, false},
        LatencyCase{"unsatisfiableRange",
                    "GET /image/Quillmere.dmg HTTP/1.1\r\nRange: bytes=99999999-", 416, false},
        LatencyCase{"errorStatus", "GET /status/500 HTTP/1.1", 500, false},
        LatencyCase{"unknownPath", "GET /no/such/path HTTP/1.1", 404, false},
        LatencyCase{"staticFile", "GET /dev=false HTTP/1.1", 200, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two requests sent together both wait out the latency at the same time: were the second's wait
// to begin only once the first was answered (a server that sleeps, or one connection at a time),
// its head could not come before twice the latency.
TEST_F(LatencyServer, ConnectionsWaitAtTheSameTime) {
    // Longer than the other cases' latency, so that twice it leaves a wide margin on a busy
    // machine.
    const std::chrono::milliseconds latency{2000};
    server.setResponseLatency(latency);
    std::vector<std::unique_ptr<TimedRequest>> requests;
    requests.push_back(std::make_unique<TimedRequest>("GET /bytes/16 HTTP/1.1"));
    requests.push_back(std::make_unique<TimedRequest>("GET /status/404 HTTP/1.1"));
    QElapsedTimer together;
    together.start();
    sendAll(requests, server.serverPort());
    const qint64 allAnsweredMs = together.elapsed();
    for (const auto& request : requests) {
        ASSERT_TRUE(request->answered()) << request->head.constData();
        EXPECT_GE(request->statusLineMs, latency.count()) << request->head.constData();
    }
    EXPECT_LT(allAnsweredMs, 2 * latency.count());
}

}  // namespace
}  // namespace qm
