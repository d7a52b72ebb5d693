// The work done with an administrator authorization: obtaining one, removing the installed
// bundle and copying a bundle into place. With root the library does the work itself;
// otherwise each step runs a fixed command through pkexec.
#pragma once

#include <string>

#include "authorization.h"

namespace qm::native {

// Root: granted at once. Otherwise pkexec /bin/true asks the user; a dismissed or refused
// prompt fails with exactly authorizationCanceledText.
const void* obtainAuthorization();

// Whether the running user may write into directory, an existing directory.
bool mayWriteInto(const std::string& directory);

// Removes <applications folder>/Quillmere.app; a missing bundle is not an error.
void removeInstalledBundle(Grant grant);

// Copies source to destination, replacing it, keeping modes and symlinks.
void copyWithGrant(Grant grant, const std::string& source, const std::string& destination);

}  // namespace qm::native
