// qm-bench-download: qm::downloadFile against `curl -o` on the same URL, or our peak memory.
//
//   qm-bench-download compare --url URL --save-dir DIR [--rounds N]
//     alternates our download and curl's (the order flips every round), then prints
//     wall_ratio and cpu_ratio: medians of ours divided by medians of curl's.
//   qm-bench-download resume --url URL --save-dir DIR [--rounds N]
//     the same against a URL whose connection is cut again and again: ours resumes by itself,
//     curl runs `curl -C -` in a retry loop; both wait 1 s before each resume. Prints
//     resume_wall_ratio.
//   qm-bench-download rss --url URL --save-dir DIR --figure NAME
//     one download of ours, then prints NAME: the process's peak resident set in MiB.
//   --signed-size N (either mode): ours checks the body as a signed release's image, against the
//     size N and the SHA-256 of the release server's generated body of N bytes, while writing.
//   --ca FILE: a PEM certificate authority both trust, for an https URL.
//   --prefix TEXT, --suffix TEXT: put in front of, or after, the names of the figures compare
//     prints.
//
// Wall time is measured around each transfer only (process start-up left out for both); CPU time
// is this process's user + system time for ours, the child's for curl. Besides the ratios,
// compare prints both sides' median CPU time (ours_cpu_ms, curl_cpu_ms).
#include <sys/resource.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "download/download.h"
#include "figures.h"
#include "local_ca.h"
#include "pattern_bytes.h"
#include "stopwatch.h"
#include "task_runner.h"
#include "thread_cpu.h"

namespace {

using qm::bench::medianOf;
using qm::bench::millisecondsOf;
using qm::bench::printFigure;
using qm::bench::printNote;
using qm::bench::withDecimals;

struct Options {
    QString mode;
    QString url;
    QString saveDir;
    int rounds = 5;
    QString figure;
    QString caFile;
    std::string prefix;
    std::string suffix;
    qm::DownloadLimits limits;  // a signed image's checks, with --signed-size
};

[[noreturn]] void usageError(const QString& text) {
    std::fprintf(stderr, "qm-bench-download: %s\n", qPrintable(text));
    std::exit(2);
}

Options parse(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("compare, resume or rss"));
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("What to download"),
                                 QStringLiteral("url"));
    const QCommandLineOption saveDir(QStringLiteral("save-dir"),
                                     QStringLiteral("Folder the downloads are written to"),
                                     QStringLiteral("dir"));
    const QCommandLineOption rounds(QStringLiteral("rounds"), QStringLiteral("Rounds to compare"),
                                    QStringLiteral("count"), QStringLiteral("5"));
    const QCommandLineOption figure(QStringLiteral("figure"),
                                    QStringLiteral("Name of the peak memory figure"),
                                    QStringLiteral("name"), QStringLiteral("peak_rss_mib"));
    const QCommandLineOption signedSize(
        QStringLiteral("signed-size"),
        QStringLiteral("Check size and SHA-256 of the generated body of this size while writing"),
        QStringLiteral("bytes"));
    const QCommandLineOption ca(QStringLiteral("ca"),
                                QStringLiteral("PEM certificate authority trusted for https"),
                                QStringLiteral("file"));
    const QCommandLineOption prefix(QStringLiteral("prefix"),
                                    QStringLiteral("Put in front of the figures' names"),
                                    QStringLiteral("text"));
    const QCommandLineOption suffix(QStringLiteral("suffix"),
                                    QStringLiteral("Put after the figures' names"),
                                    QStringLiteral("text"));
    parser.addOptions({url, saveDir, rounds, figure, signedSize, ca, prefix, suffix});
    parser.process(app);
    Options options;
    options.mode = parser.positionalArguments().value(0);
    options.url = parser.value(url);
    options.saveDir = parser.value(saveDir);
    options.figure = parser.value(figure);
    options.caFile = parser.value(ca);
    options.prefix = parser.value(prefix).toStdString();
    options.suffix = parser.value(suffix).toStdString();
    bool ok = false;
    options.rounds = parser.value(rounds).toInt(&ok);
    if (options.url.isEmpty() || options.saveDir.isEmpty() || !ok || options.rounds < 1 ||
        (options.mode != QLatin1String("compare") && options.mode != QLatin1String("resume") &&
         options.mode != QLatin1String("rss"))) {
        usageError(QStringLiteral("see --help"));
    }
    if (parser.isSet(signedSize)) {
        const qint64 size = parser.value(signedSize).toLongLong(&ok);
        if (!ok || size < 0) {
            usageError(QStringLiteral("--signed-size takes a byte count"));
        }
        options.limits = {qm::ExpectedContent{size, qm::tools::patternSha256(size)},
                          qm::MinimumRate{}};
    }
    return options;
}

double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
    std::map<std::string, double> threadCpuMs;  // ours only: CPU per thread name
};

// The installer's callback redraws the screen; the bench only counts the pieces.
qint64 piecesReported = 0;
void countPiece(qint64, qint64) {
    ++piecesReported;
}

Run ours(const Options& options, const QString& savePath) {
    const QString url = options.url;
    const qm::DownloadProgress progress = countPiece;
    piecesReported = 0;
    const qm::RequestOptions requestOptions;
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    Run run;
    const qm::DownloadLimits limits = options.limits;
    qm::bench::ThreadCpu threads;
    run.wallMs = millisecondsOf([&] {
        qm::bench::runToEnd(qm::downloadFile(url, savePath, progress, requestOptions,
                                             qm::ResumeOptions{}, {}, limits));
    });
    run.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    run.threadCpuMs = threads.stop();
    printNote("ours: " + std::to_string(piecesReported) + " pieces reported");
    return run;
}

Run curl(const Options& options, const QString& savePath) {
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    Run run;
    QStringList arguments{QStringLiteral("--silent"),
                          QStringLiteral("--show-error"),
                          QStringLiteral("--fail"),
                          QStringLiteral("-o"),
                          savePath,
                          options.url};
    if (!options.caFile.isEmpty()) {
        arguments << QStringLiteral("--cacert") << options.caFile;
    }
    run.wallMs = millisecondsOf([&] { qm::bench::runProgram(QStringLiteral("curl"), arguments); });
    run.cpuMs = cpuMs(RUSAGE_CHILDREN) - cpuBefore;
    return run;
}

// The wait before each resume, the same for both.
constexpr int kResumeWaitMs = 1000;

Run oursResuming(const Options& options, const QString& savePath) {
    const QString url = options.url;
    const qm::DownloadProgress progress = countPiece;
    const qm::RequestOptions requestOptions;
    const qm::ResumeOptions resume{3, std::chrono::milliseconds(kResumeWaitMs), 64 * 1024};
    Run run;
    run.wallMs = millisecondsOf([&] {
        qm::bench::runToEnd(qm::downloadFile(url, savePath, progress, requestOptions, resume));
    });
    return run;
}

Run curlResuming(const Options& options, const QString& savePath) {
    Run run;
    run.wallMs = millisecondsOf([&] {
        for (int attempt = 0;; ++attempt) {
            QProcess curl;
            curl.start(QStringLiteral("curl"),
                       {QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("-C"),
                        QStringLiteral("-"), QStringLiteral("-o"), savePath, options.url});
            curl.waitForFinished(-1);
            if (curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0) {
                break;
            }
            if (attempt == 20) {
                throw std::runtime_error("curl -C - did not complete in 20 resumes");
            }
            QThread::msleep(kResumeWaitMs);
        }
    });
    return run;
}

// Runs one transfer, checks that a file arrived, deletes it.
template <typename Transfer>
Run measured(const char* who, Transfer transfer, const Options& options) {
    const QString savePath = options.saveDir + QStringLiteral("/bench-download.bin");
    const Run run = transfer(options, savePath);
    const qint64 size = QFileInfo(savePath).size();
    QFile::remove(savePath);
    if (size <= 0) {
        throw std::runtime_error(std::string(who) + " wrote no file");
    }
    printNote(std::string(who) + ": " + std::to_string(size) + " bytes, " +
              withDecimals(run.wallMs, 0) + " ms wall, " + withDecimals(run.cpuMs, 0) +
              " ms cpu, " + withDecimals(size / 1048576.0 / (run.wallMs / 1000.0), 0) + " MiB/s");
    return run;
}

void resumeCompare(const Options& options) {
    std::vector<double> oursWall, curlWall;
    for (int round = 0; round < options.rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                oursWall.push_back(measured("ours", oursResuming, options).wallMs);
            } else {
                curlWall.push_back(measured("curl", curlResuming, options).wallMs);
            }
        }
    }
    printFigure("resume_wall_ratio", medianOf(oursWall) / medianOf(curlWall), 3);
}

void compare(const Options& options) {
    printNote("warm-up: one unmeasured transfer each");
    measured("ours", ours, options);
    measured("curl", curl, options);
    std::vector<double> oursWall, oursCpu, curlWall, curlCpu;
    std::map<std::string, std::vector<double>> oursThreadCpu;
    for (int round = 0; round < options.rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                const Run run = measured("ours", ours, options);
                oursWall.push_back(run.wallMs);
                oursCpu.push_back(run.cpuMs);
                for (const auto& [thread, ms] : run.threadCpuMs) {
                    oursThreadCpu[thread].push_back(ms);
                }
            } else {
                const Run run = measured("curl", curl, options);
                curlWall.push_back(run.wallMs);
                curlCpu.push_back(run.cpuMs);
            }
        }
    }
    const auto name = [&options](const std::string& stem) {
        return options.prefix + stem + options.suffix;
    };
    printNote(name("medians") + ": ours " + withDecimals(medianOf(oursWall), 0) + " ms wall, " +
              withDecimals(medianOf(oursCpu), 0) + " ms cpu; curl " +
              withDecimals(medianOf(curlWall), 0) + " ms wall, " +
              withDecimals(medianOf(curlCpu), 0) + " ms cpu");
    printFigure(name("wall_ratio"), medianOf(oursWall) / medianOf(curlWall), 3);
    printFigure(name("cpu_ratio"), medianOf(oursCpu) / medianOf(curlCpu), 3);
    printFigure(name("ours_cpu_ms"), medianOf(oursCpu), 0);
    printFigure(name("curl_cpu_ms"), medianOf(curlCpu), 0);
    // Where ours spends it: the transfer lane (receive, decrypt), the writer (SHA-256, write), the
    // event loop (progress) and anything else, by thread name.
    for (const auto& [thread, samples] : oursThreadCpu) {
        std::string stem = thread == "qm-lane"                ? "lane"
                           : thread == "qm-writer"            ? "writer"
                           : thread.rfind("qm-bench", 0) == 0 ? "event_loop"
                                                              : "other";
        if (stem == "other") {
            printNote(name("thread") + " " + thread + ": " + withDecimals(medianOf(samples), 0) +
                      " ms cpu");
            continue;
        }
        printFigure(name("ours_cpu_ms_" + stem), medianOf(samples), 0);
    }
}

void peakMemory(const Options& options) {
    measured("ours", ours, options);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    printFigure(options.figure.toStdString(), usage.ru_maxrss / 1024.0, 1);  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parse(app);
    try {
        if (!options.caFile.isEmpty()) {
            qm::bench::trustLocalCa(options.caFile);
        }
        if (options.mode == QLatin1String("compare")) {
            compare(options);
        } else if (options.mode == QLatin1String("resume")) {
            resumeCompare(options);
        } else {
            peakMemory(options);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qm-bench-download: %s\n", error.what());
        return 1;
    }
    return 0;
}
