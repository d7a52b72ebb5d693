// An installer built without QM_SCREEN_PROBE contains no screen probe.
#include "screen_probe/start_screen_probe.h"

namespace qm::screen_probe {

void startScreenProbe() {}

}  // namespace qm::screen_probe
