// Running native_builder_probe as the unprivileged user nobody (65534).
#pragma once

#include <string>
#include <vector>

namespace qm::native::testing {

struct ProbeResult {
    int status = -1;
    std::string payload;
};

inline constexpr int nobodyId = 65534;

// Runs the probe with the arguments as nobody.
ProbeResult runProbeAsNobody(const std::vector<std::string>& arguments);

}  // namespace qm::native::testing
