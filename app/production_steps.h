// The installer flow's steps wired to the real operations.
#pragma once

#include "screen/installer_steps.h"

namespace qm {

screen::InstallerSteps productionSteps();

}  // namespace qm
