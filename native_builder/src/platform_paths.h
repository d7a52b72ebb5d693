// Fixed paths that differ between the shipped library and its test variant. Each build of the
// library compiles platform_paths.cpp with its own values.
#pragma once

namespace qm::native {

// The folder the application bundle is installed into.
const char* applicationsFolder();

// The polkit launcher used for administrator work when the library does not run as root.
const char* pkexecPath();

}  // namespace qm::native
