// qm-bench-copy: how long the installer's one pass over an attached bundle takes (read each file,
// SHA-256 it, write it into a staging folder on the same disk, on a pool of worker threads), by
// the size of its reads, by the number of its workers, and against copy_file_range for the bytes
// with SHA-256 over an mmap of the source.
//
//   qm-bench-copy --work <folder on a disk> [--rounds N]
//
// Writes a 300 MiB, 5,000-file tree shaped like a bundle into <folder>/source once, writes it
// back and reads it (hashing every file) so that it sits in the page cache, then copies it into
// <folder>/staging. Each copy is timed alone: before it the source's page-cache residency is
// checked (and the source read again if pages went); after it syncfs writes the copy back, the
// copy is removed and syncfs writes the removal back, all outside the timing. Three sets of
// rounds, each round running its set's methods in an order rotated by one from the last:
//   1. read+hash+write with 64 KiB, 256 KiB, 1 MiB and 4 MiB reads, the installer's workers;
//   2. the fastest read size of 1 with 1, 2, 3, 4 and 8 workers;
//   3. copy_file_range + mmap SHA-256 with the installer's workers, against the installer's own
//      method and the fastest of 1.
// A method in more than one set pools its samples. Prints the median of each method as
// copy_<method>_ms, the installer's read size and workers, then copy_best and its time over the
// installer's method; the spread of each method and the CPU used go to standard error.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "copy_methods.h"
#include "disk_facts.h"
#include "figures.h"
#include "staged_tree.h"
#include "stopwatch.h"
#include "work_options.h"

namespace {

using namespace qm::bench;

// What the installer uses today (codesign/src/file_digest.cpp and worker_pool.cpp): 1 MiB reads
// and one worker per core, at most 4.
constexpr std::size_t installerReadBytes = 1 << 20;
constexpr unsigned installerMaxWorkers = 4;

const std::string sourceName = "source";
const std::string stagingName = "staging";

int installerWorkers() {
    return static_cast<int>(
        std::min(std::max(1U, std::thread::hardware_concurrency()), installerMaxWorkers));
}

std::string sizeLabel(std::size_t bytes) {
    return bytes >= (1 << 20) ? std::to_string(bytes >> 20) + "m"
                              : std::to_string(bytes >> 10) + "k";
}

CopyMethod readMethod(std::size_t readBytes, int workers) {
    return {"read" + sizeLabel(readBytes) + "_w" + std::to_string(workers), CopyKind::readHashWrite,
            readBytes, workers};
}

CopyMethod mapMethod(int workers) {
    return {"cfr_mmap_w" + std::to_string(workers), CopyKind::copyRangeMmap, 0, workers};
}

double cpuMs() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const struct timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Sample {
    double copyMs = 0;
    double cpuMs = 0;
    double writeBackMs = 0;  // the syncfs after the copy, untimed
};

class CopyRunner {
public:
    CopyRunner(const std::string& work, const StagedTree& tree)
        : _work(work),
          _tree(tree),
          _workFd(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (_workFd < 0) {
            throw FlushBenchError("Could not open " + work + ": " + std::strerror(errno));
        }
        removeEntry(_work + "/" + sourceName);
        removeEntry(_work + "/" + stagingName);
        const ContentPool content;
        writeStagedTree(_workFd, sourceName, _tree, content);
        syncWork();
        _sourceFd = ::openat(_workFd, sourceName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (_sourceFd < 0) {
            throw FlushBenchError("Could not open the source tree: " +
                                  std::string(std::strerror(errno)));
        }
        // Reading every file once hashes it and brings it into the page cache.
        _expected = hashTree(_sourceFd, _tree);
    }

    ~CopyRunner() {
        ::close(_sourceFd);
        ::close(_workFd);
    }

    CopyRunner(const CopyRunner&) = delete;
    CopyRunner& operator=(const CopyRunner&) = delete;

    Sample run(const CopyMethod& method) {
        const double resident = residentShare(_sourceFd, _tree);
        if (resident < 1.0) {
            printNote("  the source was " + withDecimals(resident * 100, 1) +
                      "% in the page cache; reading it again");
            hashTree(_sourceFd, _tree);
        }
        Sample sample;
        const double cpuBefore = cpuMs();
        sample.copyMs = millisecondsOf(
            [&] { copyTree(_sourceFd, _workFd, stagingName, _tree, _expected, method); });
        sample.cpuMs = cpuMs() - cpuBefore;
        sample.writeBackMs = millisecondsOf([&] { syncWork(); });
        removeEntry(_work + "/" + stagingName);
        syncWork();
        return sample;
    }

    void removeSource() {
        removeEntry(_work + "/" + sourceName);
        syncWork();
    }

private:
    void syncWork() {
        if (::syncfs(_workFd) != 0) {
            throw FlushBenchError("syncfs failed: " + std::string(std::strerror(errno)));
        }
    }

    const std::string _work;
    const StagedTree& _tree;
    const int _workFd;
    int _sourceFd = -1;
    std::vector<std::string> _expected;
};

struct Results {
    std::vector<std::string> order;  // of first appearance
    std::map<std::string, std::vector<Sample>> samples;

    double median(const std::string& name) const {
        std::vector<double> values;
        for (const Sample& sample : samples.at(name)) {
            values.push_back(sample.copyMs);
        }
        return medianOf(values);
    }
};

// Runs rounds of methods, each round in an order rotated by one from the last, into results.
void runSet(const std::string& title, CopyRunner& runner, const std::vector<CopyMethod>& methods,
            int rounds, Results& results) {
    printNote(title);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t m = 0; m < methods.size(); ++m) {
            const CopyMethod& method =
                methods[(m + static_cast<std::size_t>(round)) % methods.size()];
            const Sample sample = runner.run(method);
            if (!results.samples.contains(method.name)) {
                results.order.push_back(method.name);
            }
            results.samples[method.name].push_back(sample);
            printNote("  round " + std::to_string(round + 1) + ", " + method.name + ": " +
                      withDecimals(sample.copyMs, 1) + " ms (CPU " + withDecimals(sample.cpuMs, 0) +
                      " ms; syncfs after it " + withDecimals(sample.writeBackMs, 0) + " ms)");
        }
    }
}

// The read size of the fastest of the read+hash+write methods named.
std::size_t fastestReadSize(const Results& results, const std::vector<CopyMethod>& methods) {
    const CopyMethod* best = &methods.front();
    for (const CopyMethod& method : methods) {
        if (results.median(method.name) < results.median(best->name)) {
            best = &method;
        }
    }
    return best->readBytes;
}

}  // namespace

int main(int argc, char** argv) {
    const WorkOptions options = parseWorkOptions("qm-bench-copy", argc, argv);
    try {
        const MountFacts mount = diskMountOf(options.work);
        const StagedTree tree = stagedTreeLayout();
        const int workers = installerWorkers();
        printNote("copy bench: hardware_concurrency " +
                  std::to_string(std::thread::hardware_concurrency()) + ", so the installer's " +
                  std::to_string(workers) + " workers; " + std::to_string(tree.files.size()) +
                  " files, " + withDecimals(static_cast<double>(tree.totalBytes()) / (1 << 20), 1) +
                  " MiB; staging on " + mount.device + " (" + mount.type + ") at " +
                  mount.mountPoint);
        CopyRunner runner(options.work, tree);
        const CopyMethod installer = readMethod(installerReadBytes, workers);

        // Untimed: the first copy finds the file system's allocator and journal cold.
        runner.run(installer);

        Results results;
        std::vector<CopyMethod> sizes;
        for (const std::size_t bytes : {64U << 10, 256U << 10, 1U << 20, 4U << 20}) {
            sizes.push_back(readMethod(bytes, workers));
        }
        runSet("read sizes, " + std::to_string(workers) + " workers:", runner, sizes,
               options.rounds, results);
        const std::size_t bestSize = fastestReadSize(results, sizes);

        std::vector<CopyMethod> counts;
        for (const int count : {1, 2, 3, 4, 8}) {
            counts.push_back(readMethod(bestSize, count));
        }
        runSet("workers, " + sizeLabel(bestSize) + " reads:", runner, counts, options.rounds,
               results);

        std::vector<CopyMethod> against{mapMethod(workers), installer};
        if (bestSize != installerReadBytes) {
            against.push_back(readMethod(bestSize, workers));
        }
        runSet("copy_file_range + mmap SHA-256 against read+hash+write:", runner, against,
               options.rounds, results);
        runner.removeSource();

        printNote("\nmedians, spreads (min to max) and CPU per copy:");
        for (const std::string& name : results.order) {
            const std::vector<Sample>& runs = results.samples.at(name);
            std::vector<double> copy;
            std::vector<double> cpu;
            std::vector<double> writeBack;
            for (const Sample& sample : runs) {
                copy.push_back(sample.copyMs);
                cpu.push_back(sample.cpuMs);
                writeBack.push_back(sample.writeBackMs);
            }
            const auto [low, high] = std::minmax_element(copy.begin(), copy.end());
            printNote("  " + name + ": " + withDecimals(medianOf(copy), 1) + " ms over " +
                      std::to_string(runs.size()) + " runs (" + withDecimals(*low, 1) + " to " +
                      withDecimals(*high, 1) + "); CPU " + withDecimals(medianOf(cpu), 0) +
                      " ms; syncfs after it " + withDecimals(medianOf(writeBack), 0) + " ms");
        }

        for (const std::string& name : results.order) {
            printFigure("copy_" + name + "_ms", results.median(name));
        }
        printFigure("copy_installer_read_kib", static_cast<double>(installerReadBytes >> 10), 0);
        printFigure("copy_installer_workers", workers, 0);
        std::string best = results.order.front();
        for (const std::string& name : results.order) {
            if (results.median(name) < results.median(best)) {
                best = name;
            }
        }
        printFigure("copy_best_to_installer", results.median(best) / results.median(installer.name),
                    3);
        std::printf("copy_best: %s\n", best.c_str());
        std::fflush(stdout);
    } catch (const FlushBenchError& error) {
        std::fprintf(stderr, "qm-bench-copy: %s\n", error.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qm-bench-copy: %s\n", error.what());
        return 1;
    }
    return 0;
}
