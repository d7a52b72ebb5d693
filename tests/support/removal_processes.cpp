/*
 * Finds the processes by comparing the comm name of each entry in /proc.
 */
#include "support/removal_processes.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace qm::test {

std::vector<pid_t> removalProcesses() {
    namespace fs = std::filesystem;
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // Entries without a comm file, such as /proc/meminfo, fail getline, so their names never
        // reach stol, which would throw.
        if (std::getline(comm, name) && name == "qm-remove") {
            found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        }
    }
    return found;
}

}  // namespace qm::test
