// The options of a bench program that works in a scratch folder: --work <folder> (required) and
// --rounds N (1 to 1000, default 5). A wrong command line prints the usage and exits with 2.
#pragma once

#include <string>

namespace qm::bench {

struct WorkOptions {
    std::string work;
    int rounds = 5;
};

// program names the bench in the messages, as "qm-bench-flush".
WorkOptions parseWorkOptions(const std::string& program, int argc, char** argv);

}  // namespace qm::bench
