// qm-bench-stall: the longest event-loop stall while qm::downloadFile streams a large body from
// a local server to a file as the installer downloads a signed release (the signed size and
// SHA-256 checked on the loop while writing, and the minimum rate), against the same loop left
// idle for as long.
//
//   qm-bench-stall --save <file> [--size <bytes>] [--rounds N (5)] [--server <qm-release-server>]
//                  [--tls <folder>] [--url <url>]
//
// The body is the release server's generated one of --size bytes. Without --url, the bench starts
// a qm-release-server (a child process on 127.0.0.1) and downloads its /bytes/<size>; with --url,
// it downloads that URL (another server on 127.0.0.1, such as nginx serving that body as a file).
// With --tls, the server it starts speaks HTTPS with the folder's server.pem and server.key, and
// the download trusts the folder's ca.pem (with --url too).
//
// An untimed warm-up download first (connection set-up, page cache, libraries); its duration is
// how long the first idle run lasts, later idle runs last as long as the latest download. Rounds
// alternate which of the two goes first. Prints the median of the rounds' longest stalls while
// idle, the worst stall of all downloads, max_stall_ms (the median of the downloads' longest
// stalls) and stall_ratio (download / idle) as the last line.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "download/download.h"
#include "figures.h"
#include "local_ca.h"
#include "pattern_bytes.h"
#include "release_server_process.h"
#include "stall_meter.h"
#include "stopwatch.h"
#include "task_runner.h"

namespace {

using namespace qm::bench;

struct Options {
    QString savePath;
    QString server;
    QString tlsFolder;  // empty: plain HTTP
    QString givenUrl;   // empty: the bench starts its own release server
    qint64 size = 0;
    int rounds = 5;
    // Set once the server is up.
    QString url;
    // What a signed release of the server's body asks of the download.
    qm::DownloadLimits limits;
};

[[noreturn]] void usageError(const QString& text) {
    std::fprintf(stderr, "qm-bench-stall: %s\n", qPrintable(text));
    std::exit(2);
}

Options parseOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Longest event-loop stall during a download against an idle loop"));
    parser.addHelpOption();
    const QCommandLineOption save(QStringLiteral("save"),
                                  QStringLiteral("File the body is written to (removed after)"),
                                  QStringLiteral("file"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Body size in bytes"),
                                  QStringLiteral("bytes"), QString::number(qint64{1} << 30));
    const QCommandLineOption rounds(QStringLiteral("rounds"),
                                    QStringLiteral("Timed rounds of each (at least 1)"),
                                    QStringLiteral("count"), QStringLiteral("5"));
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("The release server program (default: this build's qm-release-server)"),
        QStringLiteral("program"), QStringLiteral(QM_BENCH_RELEASE_SERVER));
    const QCommandLineOption tls(
        QStringLiteral("tls"),
        QStringLiteral("Serve HTTPS with the certificate authority of this folder (ca.pem, "
                       "server.pem, server.key)"),
        QStringLiteral("folder"));
    const QCommandLineOption url(
        QStringLiteral("url"),
        QStringLiteral("Download this URL (serving the generated body of --size bytes) instead of "
                       "starting a release server"),
        QStringLiteral("url"));
    parser.addOptions({save, size, rounds, server, tls, url});
    parser.process(app);
    if (!parser.isSet(save)) {
        usageError(QStringLiteral("--save is required"));
    }
    Options options;
    options.savePath = parser.value(save);
    options.server = parser.value(server);
    options.tlsFolder = parser.value(tls);
    options.givenUrl = parser.value(url);
    if (parser.isSet(url)) {
        const QUrl given(options.givenUrl);
        if (!given.isValid() || given.host() != u"127.0.0.1") {
            usageError(QStringLiteral("--url needs a URL on 127.0.0.1"));
        }
    }
    bool ok = false;
    options.size = parser.value(size).toLongLong(&ok);
    if (!ok || options.size < 1) {
        usageError(QStringLiteral("--size needs a byte count of at least 1"));
    }
    options.rounds = parser.value(rounds).toInt(&ok);
    if (!ok || options.rounds < 1) {
        usageError(QStringLiteral("--rounds needs a count of at least 1"));
    }
    return options;
}

// The installer's progress callback updates the screen; here nothing is to be drawn.
void ignoreProgress(qint64, qint64) {}

struct Measured {
    double longestStallMs = 0;
    double durationMs = 0;
};

Measured download(const Options& options, StallMeter& meter) {
    const QString url = options.url;
    const QString savePath = options.savePath;
    const qm::DownloadProgress progress = ignoreProgress;
    const qm::RequestOptions requestOptions;
    const qm::ResumeOptions resume;
    const qm::DownloadLimits limits = options.limits;
    Measured measured;
    measured.durationMs = millisecondsOf([&] {
        meter.start();
        QCoro::Task<> transfer =
            qm::downloadFile(url, savePath, progress, requestOptions, resume, {}, limits);
        runToEnd(std::move(transfer));
        measured.longestStallMs = meter.stop();
    });
    const qint64 size = QFileInfo(options.savePath).size();
    QFile::remove(options.savePath);
    qm::bench::printNote("download of " + std::to_string(size) + " bytes in " +
                         withDecimals(measured.durationMs, 0) + " ms");
    return measured;
}

double idle(double durationMs, StallMeter& meter) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(durationMs), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    meter.start();
    loop.exec();
    return meter.stop();
}

void run(Options options) {
    QStringList serverArguments;
    if (!options.tlsFolder.isEmpty()) {
        serverArguments << QStringLiteral("--tls-cert") << options.tlsFolder + "/server.pem"
                        << QStringLiteral("--tls-key") << options.tlsFolder + "/server.key";
        trustLocalCa(options.tlsFolder + "/ca.pem");
    }
    std::optional<ReleaseServerProcess> server;
    if (options.givenUrl.isEmpty()) {
        server.emplace(options.server, serverArguments);
        options.url = server->baseUrl()
                          .resolved(QUrl(QStringLiteral("/bytes/%1").arg(options.size)))
                          .toString();
    } else {
        options.url = options.givenUrl;
    }
    // The installer's limits for a signed release (production_steps.cpp): the signed size and
    // SHA-256, and the default minimum rate.
    options.limits = {qm::ExpectedContent{options.size, qm::tools::patternSha256(options.size)},
                      qm::MinimumRate{}};
    StallMeter meter;
    printNote("warm-up: one unmeasured download");
    double idleMs = download(options, meter).durationMs;

    std::vector<double> downloadStalls;
    std::vector<double> idleStalls;
    for (int i = 0; i < options.rounds; ++i) {
        const bool downloadFirst = i % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == downloadFirst) {
                const Measured measured = download(options, meter);
                downloadStalls.push_back(measured.longestStallMs);
                idleMs = measured.durationMs;
            } else {
                idleStalls.push_back(idle(idleMs, meter));
            }
        }
        printNote("round " + std::to_string(i + 1) + "/" + std::to_string(options.rounds) +
                  ": longest stall " + withDecimals(downloadStalls.back(), 2) +
                  " ms downloading, " + withDecimals(idleStalls.back(), 2) + " ms idle");
    }

    const double downloadStall = medianOf(downloadStalls);
    const double idleStall = medianOf(idleStalls);
    printFigure("idle_stall_ms", idleStall, 2);
    printFigure("worst_stall_ms", *std::max_element(downloadStalls.begin(), downloadStalls.end()),
                2);
    printFigure("max_stall_ms", downloadStall, 2);
    printFigure("stall_ratio", downloadStall / idleStall, 2);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app);
    try {
        run(options);
    } catch (const std::exception& error) {
        QFile::remove(options.savePath);
        std::fprintf(stderr, "qm-bench-stall: %s\n", error.what());
        return 1;
    }
    return 0;
}
