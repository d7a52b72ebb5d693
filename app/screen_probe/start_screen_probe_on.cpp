// The screen probe of an installer built with QM_SCREEN_PROBE: started when the environment
// names its file.
#include <QCoreApplication>

#include "screen_probe/screen_probe.h"
#include "screen_probe/start_screen_probe.h"

namespace qm::screen_probe {

void startScreenProbe() {
    const QString file = qEnvironmentVariable("QUILLMERE_SCREEN_PROBE");
    if (!file.isEmpty()) {
        new ScreenProbe(file, QCoreApplication::instance());
    }
}

}  // namespace qm::screen_probe
