// The processes that remove a replaced bundle or a detached image after the installer's sequence
// (install_transaction/detached_removal.h): they are named qm-remove. Plain C++, so that the
// benchmarks can compile it in.
#pragma once

#include <sys/types.h>

#include <vector>

namespace qm::test {

// The process ids of the processes named qm-remove.
std::vector<pid_t> removalProcesses();

}  // namespace qm::test
