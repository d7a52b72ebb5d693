// The machine's processor name, as "uname -m" prints it ("x86_64", "arm64", "aarch64"). One
// implementation file per system.
#pragma once

#include <QString>

namespace qm {

// Throws qm::Error when the name cannot be found.
QString processorName();

}  // namespace qm
