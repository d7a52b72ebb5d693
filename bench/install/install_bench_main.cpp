// qm-bench-install: times the installer's install sequence against plain tools on the same image.
//
//   qm-bench-install --image <iso> --installer <signed installer bundle> --work <folder>
//                    [--rounds N] [--bundle-dir <folder holding native_builder.framework>]
//
// One untimed warm-up round of each first: it loads the programs and libraries and puts the image
// into the page cache, so every timed run reads the same warm image file. Before each timed run
// `sync` writes back what earlier runs left dirty, so no run pays for its predecessor's writes.
// The timed rounds alternate which of the two goes first. Prints the median of every phase and
// of the totals, then install_ratio (ours to the launch / reference, whose copy ends with
// `sync -f` as ours is durable) as the last line, with install_ratio_unflushed (against the
// reference without it) and install_cleanup_ms (ours after the launch: the removal of the
// replaced bundle started, the detach, the temporary folder) before it. Our phases come from the
// sequence's breadcrumbs (millisecond stamps).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <optional>
#include <vector>

#include "child_process.h"
#include "figures.h"
#include "install_rounds.h"
#include "native/bridge/native_lib.h"
#include "support/removal_processes.h"
#include "task_runner.h"

namespace {

using namespace qm::bench;

struct Options {
    QString image;
    QString installer;
    QString work;
    QString bundleDir;
    int rounds = 5;
};

[[noreturn]] void usageError(const QString& text) {
    std::fprintf(stderr, "qm-bench-install: %s\n", qPrintable(text));
    std::exit(2);
}

Options parseOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Install steps of the installer against bsdtar + sha256sum + cp -a"));
    parser.addHelpOption();
    const QCommandLineOption image(QStringLiteral("image"), QStringLiteral("The disk image"),
                                   QStringLiteral("file"));
    const QCommandLineOption installer(
        QStringLiteral("installer"),
        QStringLiteral("Installer bundle signed with the key that signed the image's bundle"),
        QStringLiteral("folder"));
    const QCommandLineOption work(QStringLiteral("work"),
                                  QStringLiteral("Empty or new folder for mount points and copies"),
                                  QStringLiteral("folder"));
    const QCommandLineOption rounds(QStringLiteral("rounds"),
                                    QStringLiteral("Timed rounds of each (at least 1)"),
                                    QStringLiteral("count"), QStringLiteral("5"));
    const QCommandLineOption bundleDir(
        QStringLiteral("bundle-dir"),
        QStringLiteral("Folder holding native_builder.framework (default: this build's bundle)"),
        QStringLiteral("folder"), QStringLiteral(QM_BENCH_BUNDLE_DIR));
    parser.addOptions({image, installer, work, rounds, bundleDir});
    parser.process(app);
    for (const QCommandLineOption* required : {&image, &installer, &work}) {
        if (!parser.isSet(*required)) {
            usageError(QStringLiteral("--%1 is required").arg(required->names().first()));
        }
    }
    Options options{parser.value(image), parser.value(installer), parser.value(work),
                    parser.value(bundleDir)};
    bool ok = false;
    options.rounds = parser.value(rounds).toInt(&ok);
    if (!ok || options.rounds < 1) {
        usageError(QStringLiteral("--rounds needs a count of at least 1"));
    }
    return options;
}

void hookUpNativeLibrary(const QString& bundleDir) {
    using namespace qm::native;
    const NativeLib::LibraryOpener opener = [bundleDir] {
        return openNativeLibrary(LibraryLocations{bundleDir, std::nullopt});
    };
    QCoro::Task<> init = NativeLib::instance().init(opener);
    runToEnd(std::move(init));
}

// Waits until no process of an earlier round removes a replaced bundle or a detached image any
// more: they go on after the sequence has ended, and no round should pay for them.
void waitForRemovals() {
    for (int i = 0; i < 600; ++i) {
        if (qm::test::removalProcesses().empty()) {
            return;
        }
        QThread::msleep(50);
    }
    throw std::runtime_error("A qm-remove process still runs after 30 s");
}

void writeBackDirtyPages() {
    waitForRemovals();
    runProgram(QStringLiteral("sync"), {});
}

template <typename Round, typename Field>
double medianOfField(const std::vector<Round>& rounds, Field field) {
    std::vector<double> values;
    for (const Round& round : rounds) {
        values.push_back(field(round));
    }
    return medianOf(values);
}

void run(const Options& options) {
    const QString tmp = options.work + QStringLiteral("/tmp");
    if (!QDir().mkpath(tmp)) {
        throw std::runtime_error("Could not create " + tmp.toStdString());
    }
    // With a runtime folder (bench/install/run gives one where it may), ours chooses its mount
    // points as a user's installer would; without, they go below the work folder, on the same
    // file system as the reference's folders.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        qputenv("TMPDIR", QFile::encodeName(tmp));
    }
    hookUpNativeLibrary(options.bundleDir);

    const OurInstall ours(options.image, options.installer, options.work);
    const ReferenceInstall reference(options.image, options.work);

    printNote(
        "warm-up: one untimed round of each; from then on both read the same image from the warm "
        "page cache, and sync runs before every timed run");
    ours.run();
    reference.run();

    std::vector<OurRound> ourRounds;
    std::vector<ReferenceRound> referenceRounds;
    for (int i = 0; i < options.rounds; ++i) {
        const bool oursFirst = i % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            writeBackDirtyPages();
            if ((turn == 0) == oursFirst) {
                ourRounds.push_back(ours.run());
            } else {
                referenceRounds.push_back(reference.run());
            }
        }
        printNote("round " + std::to_string(i + 1) + "/" + std::to_string(options.rounds) +
                  ": ours " + withDecimals(ourRounds.back().waitedMs, 0) + " ms to the launch (+" +
                  withDecimals(ourRounds.back().cleanupMs, 0) + " ms cleanup), reference " +
                  withDecimals(referenceRounds.back().totalMs(), 0) + " ms");
    }

    const double oursTotal = medianOfField(ourRounds, [](auto& r) { return r.waitedMs; });
    const double referenceTotal =
        medianOfField(referenceRounds, [](auto& r) { return r.totalMs(); });
    for (const std::string& phase : ourRounds.front().phases.order) {
        printFigure("ours_" + phase + "_ms", medianOfField(ourRounds, [&](auto& r) {
                        const auto found = r.phases.milliseconds.find(phase);
                        return found == r.phases.milliseconds.end() ? 0.0 : found->second;
                    }));
    }
    printFigure("ours_to_launch_ms", oursTotal);
    printFigure("ref_extract_ms",
                medianOfField(referenceRounds, [](auto& r) { return r.extractMs; }));
    printFigure("ref_hash_ms", medianOfField(referenceRounds, [](auto& r) { return r.hashMs; }));
    printFigure("ref_copy_ms", medianOfField(referenceRounds, [](auto& r) { return r.copyMs; }));
    printFigure("ref_flush_ms", medianOfField(referenceRounds, [](auto& r) { return r.flushMs; }));
    const double referenceUnflushed =
        medianOfField(referenceRounds, [](auto& r) { return r.unflushedMs(); });
    printFigure("ref_unflushed_total_ms", referenceUnflushed);
    printFigure("ref_total_ms", referenceTotal);
    printFigure("install_cleanup_ms",
                medianOfField(ourRounds, [](auto& r) { return r.cleanupMs; }));
    printFigure("install_ratio_unflushed", oursTotal / referenceUnflushed, 2);
    printFigure("install_ratio", oursTotal / referenceTotal, 2);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app);
    try {
        run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qm-bench-install: %s\n", error.what());
        return 1;
    }
    return 0;
}
