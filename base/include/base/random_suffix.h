// A random end for the name of a file or folder that must not collide with the name another run
// picks at the same moment (a staging folder, a build record being written). Plain C++, for the
// native library.
#pragma once

#include <optional>
#include <string>

namespace qm {

// Eight letters and digits from the system's random source; nothing, with errno telling why, when
// the source gives too few bytes.
std::optional<std::string> randomSuffix();

}  // namespace qm
