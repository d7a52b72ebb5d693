// qm-bench-flush: how long making a freshly staged bundle durable takes, by one syncfs of its file
// system against an fdatasync of each staged file from a pool of threads plus an fsync of each
// staged folder.
//
//   qm-bench-flush --work <folder on a disk> [--rounds N]
//
// Every run writes a new 300 MiB, 5,000-file tree into <folder>/staging as the installer stages a
// bundle (256 KiB writes, each file's write-back started once it is complete), then times one
// method of flushing it. Before each run the previous tree is removed and syncfs writes back
// what is left, outside the timing, so that every run starts from a clean file system. A second
// scenario writes 300 MiB of other data (a file with no sync at all, as a downloaded image is)
// just before the tree: syncfs waits for it too, the per-file flush does not. A third waits for
// the tree's data to be written back before the flush is timed, as a stream's write-back keeps up
// with its line, so that only the metadata and the drive's cache are left. The rounds
// alternate the order of the methods. Prints the medians as "name: value" lines on standard
// output and where the time goes on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "disk_facts.h"
#include "figures.h"
#include "flush_methods.h"
#include "staged_tree.h"
#include "stopwatch.h"
#include "work_options.h"

namespace {

using namespace qm::bench;

constexpr std::uint64_t otherDirtyBytes = 300ULL << 20;
// Less dirty data than this before a flush of the second scenario: the other file was written
// back already.
constexpr std::uint64_t otherDirtyMinimumKiB = 250 << 10;
const std::string stagingName = "staging";
const std::string otherDirtyName = "other-dirty.bin";

enum class MethodKind { wholeFileSystem, eachFile };

struct Method {
    std::string name;
    MethodKind kind = MethodKind::wholeFileSystem;
    int threads = 0;
    FileStep step = FileStep::dataSync;
    bool durable = true;
};

std::vector<Method> methods() {
    std::vector<Method> result{
        {"syncfs", MethodKind::wholeFileSystem, 0, FileStep::dataSync, true}};
    for (const int threads : {1, 2, 4, 8, 16, 32, 64}) {
        result.push_back({"fdatasync_pool" + std::to_string(threads), MethodKind::eachFile, threads,
                          FileStep::dataSync, true});
    }
    result.push_back(
        {"sfr_wait_pool4_not_durable", MethodKind::eachFile, 4, FileStep::waitForWriteBack, false});
    return result;
}

struct Scenario {
    std::string suffix;  // of the figures' names
    std::string description;
    bool otherDirty = false;
    // The tree's data already written back, outside the timing, so that only the files' and
    // folders' metadata and the drive's cache are left to flush: a stream's state at its last
    // byte, when the write-back kept up with the line.
    bool writtenBack = false;
};

const std::vector<Scenario> scenarios{
    {"", "the tree alone", false, false},
    {"_with_other_dirty", "300 MiB of other dirty data written just before the tree", true, false},
    {"_written_back", "the tree alone, its data written back before the flush", false, true},
};

struct Sample {
    double otherWriteMs = 0;
    double treeWriteMs = 0;
    DirtyFacts before;
    double flushMs = 0;
    double filesMs = 0;
    double foldersMs = 0;
};

class FlushRunner {
public:
    FlushRunner(const std::string& work, const StagedTree& tree)
        : _work(work),
          _tree(tree),
          _workFd(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (_workFd < 0) {
            throw FlushBenchError("Could not open " + work + ": " + std::strerror(errno));
        }
    }

    ~FlushRunner() { ::close(_workFd); }

    FlushRunner(const FlushRunner&) = delete;
    FlushRunner& operator=(const FlushRunner&) = delete;

    // Removes what the runs wrote and writes back the removal.
    void clean() {
        removeEntry(_work + "/" + stagingName);
        removeEntry(_work + "/" + otherDirtyName);
        flushWholeFileSystem(_workFd);
    }

    Sample run(const Scenario& scenario, const Method& method) {
        clean();
        Sample sample;
        if (scenario.otherDirty) {
            sample.otherWriteMs = millisecondsOf(
                [&] { writeUnsyncedFile(_workFd, otherDirtyName, otherDirtyBytes, _content); });
        }
        sample.treeWriteMs =
            millisecondsOf([&] { writeStagedTree(_workFd, stagingName, _tree, _content); });
        sample.before = dirtyNow();
        const int topFd =
            ::openat(_workFd, stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (topFd < 0) {
            throw FlushBenchError("Could not open the staged tree: " +
                                  std::string(std::strerror(errno)));
        }
        try {
            if (scenario.writtenBack) {
                // A descriptor of its own: a walk leaves its folder's offset at the end.
                const qm::UniqueFd waitFd(::openat(
                    _workFd, stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!waitFd.valid()) {
                    throw FlushBenchError("Could not open the staged tree: " +
                                          std::string(std::strerror(errno)));
                }
                flushEachFile(waitFd.get(), 4, FileStep::waitForWriteBack);
                sample.before = dirtyNow();
            }
            if (method.kind == MethodKind::wholeFileSystem) {
                sample.flushMs = millisecondsOf([&] { flushWholeFileSystem(topFd); });
            } else {
                TreeFlushTimes times;
                sample.flushMs = millisecondsOf(
                    [&] { times = flushEachFile(topFd, method.threads, method.step); });
                sample.filesMs = times.filesMs;
                sample.foldersMs = times.foldersMs;
                if (times.files != _tree.files.size() ||
                    times.folders != _tree.folders.size() + 1) {
                    throw FlushBenchError("The walk found " + std::to_string(times.files) +
                                          " files and " + std::to_string(times.folders) +
                                          " folders, not the tree's " +
                                          std::to_string(_tree.files.size()) + " and " +
                                          std::to_string(_tree.folders.size() + 1));
                }
            }
        } catch (...) {
            ::close(topFd);
            throw;
        }
        ::close(topFd);
        return sample;
    }

private:
    const std::string _work;
    const StagedTree& _tree;
    const ContentPool _content;
    const int _workFd;
};

std::string mib(std::uint64_t kib) {
    return withDecimals(static_cast<double>(kib) / 1024, 0);
}

template <typename Field>
double medianField(const std::vector<Sample>& samples, Field field) {
    std::vector<double> values;
    for (const Sample& sample : samples) {
        values.push_back(field(sample));
    }
    return medianOf(values);
}

std::string readSetting(const char* path) {
    std::ifstream file(path);
    std::string value;
    std::getline(file, value);
    return value.empty() ? "?" : value;
}

void describeMachine(const MountFacts& mount, const StagedTree& tree) {
    printNote("flush bench: nproc " + std::to_string(std::thread::hardware_concurrency()) +
              " (the project's figures are for a 2-core machine)");
    char magic[32];
    std::snprintf(magic, sizeof magic, "0x%lx", mount.magic);
    printNote("flush bench: the folder is on " + mount.device + " mounted at " + mount.mountPoint +
              ", " + mount.type + " (statfs type " + magic + ", not tmpfs or ramfs), options " +
              mount.options);
    printNote("flush bench: vm.dirty_background_ratio " +
              readSetting("/proc/sys/vm/dirty_background_ratio") + ", dirty_ratio " +
              readSetting("/proc/sys/vm/dirty_ratio") + ", dirty_expire_centisecs " +
              readSetting("/proc/sys/vm/dirty_expire_centisecs") + ", dirty_writeback_centisecs " +
              readSetting("/proc/sys/vm/dirty_writeback_centisecs"));
    printNote("flush bench: the tree: " + std::to_string(tree.files.size()) + " files, " +
              std::to_string(tree.folders.size()) + " folders below the top one, " +
              std::to_string(tree.links.size()) + " symlinks, " +
              withDecimals(static_cast<double>(tree.totalBytes()) / (1 << 20), 1) + " MiB");
}

}  // namespace

int main(int argc, char** argv) {
    const WorkOptions options = parseWorkOptions("qm-bench-flush", argc, argv);
    try {
        const MountFacts mount = diskMountOf(options.work);
        const StagedTree tree = stagedTreeLayout();
        describeMachine(mount, tree);
        const std::vector<Method> all = methods();
        FlushRunner runner(options.work, tree);

        // Untimed: the first writes of a run find the file system's allocator and journal cold.
        for (const Method& method : {all[0], all[3]}) {
            runner.run(scenarios[0], method);
        }

        // samples[scenario][method]
        std::vector<std::vector<std::vector<Sample>>> samples(
            scenarios.size(), std::vector<std::vector<Sample>>(all.size()));
        for (int round = 0; round < options.rounds; ++round) {
            for (std::size_t s = 0; s < scenarios.size(); ++s) {
                const std::size_t scenario =
                    (s + static_cast<std::size_t>(round)) % scenarios.size();
                for (std::size_t m = 0; m < all.size(); ++m) {
                    const std::size_t method = (m + static_cast<std::size_t>(round)) % all.size();
                    Sample sample = runner.run(scenarios[scenario], all[method]);
                    // Another program's sync (the machine's other work) may have written the other
                    // data back before the flush: that run measured the tree alone, so it is run
                    // again, a few times at most.
                    for (int retry = 0; retry < 3 && scenarios[scenario].otherDirty &&
                                        sample.before.dirtyKiB < otherDirtyMinimumKiB;
                         ++retry) {
                        printNote("round " + std::to_string(round + 1) + ", " + all[method].name +
                                  scenarios[scenario].suffix + ": only " +
                                  mib(sample.before.dirtyKiB) +
                                  " MiB dirty before the flush, the other data was written back "
                                  "already; running it again");
                        sample = runner.run(scenarios[scenario], all[method]);
                    }
                    samples[scenario][method].push_back(sample);
                    printNote("round " + std::to_string(round + 1) + ", " + all[method].name +
                              scenarios[scenario].suffix + ": flush " +
                              withDecimals(sample.flushMs, 1) + " ms (tree written in " +
                              withDecimals(sample.treeWriteMs, 0) + " ms; before the flush Dirty " +
                              mib(sample.before.dirtyKiB) + " MiB, Writeback " +
                              mib(sample.before.writebackKiB) + " MiB)");
                }
            }
        }
        runner.clean();

        printNote("\nwhere the time goes (medians of " + std::to_string(options.rounds) +
                  " rounds; Dirty and Writeback from /proc/meminfo, system-wide, just before the "
                  "flush):");
        for (std::size_t scenario = 0; scenario < scenarios.size(); ++scenario) {
            printNote("  " + scenarios[scenario].description + ":");
            for (std::size_t method = 0; method < all.size(); ++method) {
                const std::vector<Sample>& runs = samples[scenario][method];
                std::string line =
                    "    " + all[method].name + ": flush " +
                    withDecimals(medianField(runs, [](const Sample& x) { return x.flushMs; }), 1) +
                    " ms";
                if (all[method].kind == MethodKind::eachFile) {
                    line += " (files " +
                            withDecimals(
                                medianField(runs, [](const Sample& x) { return x.filesMs; }), 1) +
                            ", folders " +
                            withDecimals(
                                medianField(runs, [](const Sample& x) { return x.foldersMs; }), 1) +
                            ")";
                }
                line += "; tree written in " +
                        withDecimals(
                            medianField(runs, [](const Sample& x) { return x.treeWriteMs; }), 0) +
                        " ms";
                if (scenarios[scenario].otherDirty) {
                    line +=
                        ", the other 300 MiB in " +
                        withDecimals(
                            medianField(runs, [](const Sample& x) { return x.otherWriteMs; }), 0) +
                        " ms";
                }
                line +=
                    "; Dirty " +
                    withDecimals(medianField(runs,
                                             [](const Sample& x) {
                                                 return static_cast<double>(x.before.dirtyKiB) /
                                                        1024;
                                             }),
                                 0) +
                    " MiB, Writeback " +
                    withDecimals(medianField(runs,
                                             [](const Sample& x) {
                                                 return static_cast<double>(x.before.writebackKiB) /
                                                        1024;
                                             }),
                                 0) +
                    " MiB";
                printNote(line);
            }
        }
        printNote(
            "  sfr_wait_pool4_not_durable waits for the data's write-back only: no drive cache "
            "flush, no file metadata; for information, never a candidate.");

        // medians[scenario][method]
        std::vector<std::vector<double>> medians(scenarios.size());
        for (std::size_t scenario = 0; scenario < scenarios.size(); ++scenario) {
            for (std::size_t method = 0; method < all.size(); ++method) {
                medians[scenario].push_back(medianField(samples[scenario][method],
                                                        [](const Sample& x) { return x.flushMs; }));
            }
        }
        for (std::size_t scenario = 0; scenario < scenarios.size(); ++scenario) {
            for (std::size_t method = 0; method < all.size(); ++method) {
                printFigure("flush_" + all[method].name + "_ms" + scenarios[scenario].suffix,
                            medians[scenario][method]);
            }
        }
        // The fastest durable method in each scenario, and over all of them (the smallest sum).
        const auto fastest = [&](auto cost) {
            std::size_t best = 0;
            double bestCost = std::numeric_limits<double>::infinity();
            for (std::size_t method = 0; method < all.size(); ++method) {
                if (all[method].durable && cost(method) < bestCost) {
                    best = method;
                    bestCost = cost(method);
                }
            }
            return best;
        };
        for (std::size_t scenario = 0; scenario < scenarios.size(); ++scenario) {
            const std::size_t best = fastest([&](std::size_t m) { return medians[scenario][m]; });
            const std::string suffix =
                scenarios[scenario].suffix.empty() ? "_alone" : scenarios[scenario].suffix;
            std::printf("flush_best_durable%s: %s\n", suffix.c_str(), all[best].name.c_str());
            printFigure("flush_best_durable_to_syncfs" + suffix,
                        medians[scenario][best] / medians[scenario][0], 3);
        }
        const std::size_t best = fastest([&](std::size_t m) {
            double sum = 0;
            for (const std::vector<double>& scenario : medians) {
                sum += scenario[m];
            }
            return sum;
        });
        std::printf("flush_best_durable: %s\n", all[best].name.c_str());
        std::fflush(stdout);
    } catch (const FlushBenchError& error) {
        std::fprintf(stderr, "qm-bench-flush: %s\n", error.what());
        return 1;
    }
    return 0;
}
