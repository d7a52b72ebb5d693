/*
 * Charges CPU time to thread names by comparing snapshots of the kernel's per-thread counters. The
 * constructor takes the baseline and then starts a thread that keeps refreshing _last; stop() ends
 * that thread, samples once more and sums the differences. The maps need no lock because they are
 * touched only before the sampler starts, by the sampler itself, or after it is joined.
 */
#include "thread_cpu.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pthread.h>
#include <unistd.h>

namespace qm::bench {
namespace {

// Name and CPU milliseconds of one thread from its stat line; false when it has ended.
bool readThread(long tid, std::string& name, double& cpuMs) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return false;
    }
    // The name may itself hold spaces or parentheses, so it runs from the first '(' to the last
    // ')': "42 (a) b) S" gives "a) b", and the remaining fields start at S.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
        return false;
    }
    name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && rest >> field; ++index) {
        if (index == 14) {
            utime = std::stoll(field);
        } else if (index == 15) {
            stime = std::stoll(field);
        }
    }
    // The counters are in clock ticks: at 100 ticks a second, 7 ticks become 70 ms.
    cpuMs = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return true;
}

}  // namespace

ThreadCpu::ThreadCpu() {
    sample();
    _start = _last;
    _sampler = std::thread([this] {
        // Linux limits thread names to 15 characters; this one has 14, so the comparison in stop()
        // matches it whole.
        pthread_setname_np(pthread_self(), "qm-cpu-sampler");
        while (!_stopping.load()) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

ThreadCpu::~ThreadCpu() {
    if (_sampler.joinable()) {
        stop();
    }
}

void ThreadCpu::sample() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const long tid = std::stol(entry.path().filename().string());
        std::string name;
        double cpuMs = 0;
        // A thread that ended since the listing is skipped, but its earlier entry in _last stays
        // and still counts.
        if (readThread(tid, name, cpuMs)) {
            _last[tid] = {name, cpuMs};
        }
    }
}

// Call at most once, since joining a second time throws; the destructor tests joinable() for that
// reason.
std::map<std::string, double> ThreadCpu::stop() {
    _stopping.store(true);
    _sampler.join();
    sample();
    std::map<std::string, double> byName;
    for (const auto& [tid, last] : _last) {
        const auto start = _start.find(tid);
        // A thread that began after the baseline counts from zero.
        const double before = start == _start.end() ? 0.0 : start->second.second;
        if (last.first != "qm-cpu-sampler") {
            byName[last.first] += last.second - before;
        }
    }
    return byName;
}

}  // namespace qm::bench
