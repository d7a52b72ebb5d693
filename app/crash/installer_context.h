// The context every report of the installer carries: the user (host name and login name) and
// the tags "OS Version", "Local Hostname", "Environment" and "Framework".
#pragma once

#include <QProcessEnvironment>

namespace qm::crash {

// Sets the context on the reporter's scope at once, from the process environment. When LOGNAME
// is absent the scope callback fails at its first step and the scope stays as it was (no user,
// no tags); breadcrumbs and captures go on. A no-op while the reporter is disabled.
void setupInstallerContext();

// The same, from a given environment (tests pass their own).
void setupInstallerContext(const QProcessEnvironment& environment);

}  // namespace qm::crash
