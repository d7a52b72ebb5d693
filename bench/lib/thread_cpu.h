// The CPU time of this process's threads by name, sampled from /proc/self/task while a piece of
// work runs: where a figure's time goes. Threads that end during the work are counted up to their
// last sample (every 5 ms), so a short-lived thread's last few milliseconds may be missed.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace qm::bench {

class ThreadCpu {
public:
    // Starts sampling; the threads' CPU before this moment is not counted.
    ThreadCpu();
    ~ThreadCpu();
    ThreadCpu(const ThreadCpu&) = delete;
    ThreadCpu& operator=(const ThreadCpu&) = delete;

    // Stops sampling: milliseconds of CPU (user + system) per thread name.
    std::map<std::string, double> stop();

private:
    void sample();

    std::map<long, std::pair<std::string, double>> _start;  // tid: name, CPU at start
    std::map<long, std::pair<std::string, double>> _last;   // tid: name, CPU at its last sample
    std::atomic<bool> _stopping{false};
    std::thread _sampler;
};

}  // namespace qm::bench
