// The work done with an administrator authorization. Obtaining one starts the installation
// helper (through pkexec unless running as root: one prompt for the whole installation); the
// other steps are requests to that helper.
#pragma once

#include <string>

#include "authorization.h"

namespace qm::native {

// A new authorization owning a ready helper. A dismissed or refused prompt fails with exactly
// authorizationCanceledText.
const void* obtainAuthorization();

// Whether the running user may write into directory, an existing directory.
bool mayWriteInto(const std::string& directory);

// Removes the staging folders that interrupted installations left in the applications folder;
// never the installed bundle.
void removeInstallLeftovers(HelperProcess& helper);

// Stages a copy of source in the applications folder, verifies it and swaps it with the installed
// bundle at destination. The replaced bundle waits in the helper's staging folder until
// removeInstallLeftovers or the helper's end. The helper refuses any other destination than the
// applications folder's Quillmere.app.
void installWithHelper(HelperProcess& helper, const std::string& source,
                       const std::string& destination);

}  // namespace qm::native
