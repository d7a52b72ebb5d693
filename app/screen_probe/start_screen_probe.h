// Starting the screen probe (screen_probe/screen_probe.h) in an installer built with it.
//
// Contract
// - Only builds with the setting QM_SCREEN_PROBE (the demo's) contain the probe. In them,
//   startScreenProbe() starts one for the application when the environment variable
//   QUILLMERE_SCREEN_PROBE names a file, and does nothing when it is unset or empty.
// - In every other build it does nothing, and the installer reads no such variable.
// - Call it once the application object exists, before the first window is shown.
#pragma once

namespace qm::screen_probe {

void startScreenProbe();

}  // namespace qm::screen_probe
