// Where the running program's executable is: the installer finds its own bundle, and the native
// library the administrator helper beside it, from there. Plain C++, for the native library.
#pragma once

#include <string>

namespace qm {

// The absolute path of the running executable; empty when the system does not tell.
std::string ownExecutablePath();

// The folder that holds the running executable; empty when the system does not tell.
inline std::string ownExecutableFolder() {
    const std::string path = ownExecutablePath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace qm
