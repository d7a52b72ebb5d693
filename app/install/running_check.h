// Whether Quillmere is running: any process whose name contains "Quillmere" (pgrep's extended
// regular expression, case-sensitive) other than the installer itself and its ancestors.
#pragma once

namespace qm {

// Runs "pgrep Quillmere" through the search path and waits for it. Throws when pgrep cannot be
// started.
bool isQMRunning();

}  // namespace qm
