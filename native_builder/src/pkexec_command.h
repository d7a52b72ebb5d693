// Running one fixed command with administrator rights through polkit's pkexec, for when the
// library does not run as root. The command is an argument vector of absolute paths and fixed
// arguments; no shell is involved.
#pragma once

#include <string>
#include <vector>

#include "native_failure.h"

namespace qm::native {

// The text every refused or dismissed polkit prompt is reported with; the installer recognises
// a permission failure by it.
inline constexpr const char* authorizationCanceledText =
    "The authorization was canceled by the user";

// The user dismissed the prompt or polkit refused the authorization.
class AuthorizationCanceled : public NativeFailure {
public:
    using NativeFailure::NativeFailure;
};

// Runs pkexec with command (command[0] an absolute path) and waits for it. Exit status 0 is
// success; 126 and 127 (prompt dismissed or authorization refused) fail with
// AuthorizationCanceled ("<context>: " + authorizationCanceledText); any other outcome, or pkexec
// missing, fails with a text that starts with context.
void runWithPkexec(const std::vector<std::string>& command, const std::string& context);

}  // namespace qm::native
