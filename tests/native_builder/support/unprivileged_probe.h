// Running native_builder_probe as the unprivileged user nobody (65534), and a fake pkexec in
// the test variant's sandbox that records its arguments and exits with a chosen status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm::native::testing {

struct ProbeResult {
    int status = -1;
    std::string payload;
};

inline constexpr int nobodyId = 65534;

// Runs the probe with the arguments as nobody; fakePkexecLog is handed to the fake pkexec.
ProbeResult runProbeAsNobody(const std::vector<std::string>& arguments,
                             const std::string& fakePkexecLog = "");

// Installs the fake pkexec that exits with exitCode, or removes it for std::nullopt. It
// writes its arguments, one a line, to the log file the probe hands it. With
// grantsAuthorization, "pkexec /bin/true" (the authorization request) succeeds unlogged and
// only the later commands get exitCode.
void installFakePkexec(std::optional<int> exitCode, bool grantsAuthorization = false);

// The test variant's applications folder, emptied, reachable by nobody.
std::string freshApplicationsFolder();

}  // namespace qm::native::testing
