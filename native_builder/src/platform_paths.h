// Fixed paths that differ between the shipped library and its test variant. Each build of the
// library compiles platform_paths.cpp with its own values.
#pragma once

#include <string>

namespace qm::native {

// The folder the application bundle is installed into.
const char* applicationsFolder();

// The polkit launcher used for administrator work when the library does not run as root.
const char* pkexecPath();

// Whether images may also be tar or zip archives (test fixtures); shipped builds read ISO 9660
// disk images only.
bool acceptsTestArchiveFormats();

// The installation helper: beside the running installer's executable, in its signed bundle.
std::string helperPath();

}  // namespace qm::native
