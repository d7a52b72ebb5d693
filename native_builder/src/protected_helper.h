// Whether the helper may be started through pkexec: pkexec runs it as root on the strength of its
// path, so whoever could replace the file, or rename anything in a folder on its path, could run
// their own code as root.
#pragma once

#include <string>

namespace qm::native {

// Throws NativeFailure naming the first entry on the helper's real path (the file, then every
// folder up to "/") that belongs to another user than root and the running one, or that a group
// or others may write. A sticky folder that others may write (such as /tmp) is allowed: nobody
// but the owner of an entry in it may rename or remove that entry, and the entry is checked too.
// The installer's own folder, owned by the user who runs it, is allowed.
void requireProtectedHelper(const std::string& helper);

}  // namespace qm::native
