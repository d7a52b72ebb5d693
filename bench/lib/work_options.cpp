/*
 * Reads the command line as option and value pairs, a later one overriding an earlier; the first
 * mistake ends the process, so parseWorkOptions returns only when every check has passed.
 */
#include "work_options.h"

#include <cstdio>
#include <cstdlib>

namespace qm::bench {
namespace {

[[noreturn]] void usageError(const std::string& program, const std::string& text) {
    std::fprintf(stderr, "%s: %s\nusage: %s --work <folder> [--rounds N]\n", program.c_str(),
                 text.c_str(), program.c_str());
    std::exit(2);
}

}  // namespace

WorkOptions parseWorkOptions(const std::string& program, int argc, char** argv) {
    WorkOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Tested before the name, so a trailing unknown option is reported as lacking a value.
        if (i + 1 >= argc) {
            usageError(program, argument + " needs a value");
        }
        const std::string value = argv[++i];
        if (argument == "--work") {
            options.work = value;
        } else if (argument == "--rounds") {
            char* end = nullptr;
            const long rounds = std::strtol(value.c_str(), &end, 10);
            // "5x" leaves end at the x; an empty value gives 0 and an overflowing one saturates,
            // so the range refuses both.
            if (*end != '\0' || rounds < 1 || rounds > 1000) {
                usageError(program, "--rounds takes a count from 1 to 1000");
            }
            options.rounds = static_cast<int>(rounds);
        } else {
            usageError(program, "unknown option " + argument);
        }
    }
    // An empty --work value counts as missing.
    if (options.work.empty()) {
        usageError(program, "--work is required");
    }
    return options;
}

}  // namespace qm::bench
