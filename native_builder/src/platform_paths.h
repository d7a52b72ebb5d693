// Fixed paths and keys that differ between the shipped library and its test variants. Each
// build of the library or the helper compiles platform_paths.cpp with its own values.
#pragma once

#include <string>

namespace qm::native {

// The folder the application bundle is installed into.
const char* applicationsFolder();

// The file where the administrator helper records the highest build it installed.
const char* buildRecordPath();

// The polkit launcher used for administrator work when the library does not run as root.
const char* pkexecPath();

// The public key (PEM) compiled in as the one signer the installation helper trusts; empty in a
// build without one.
const char* trustedSignerPem();

// Whether images may also be tar or zip archives (test fixtures); shipped builds read ISO 9660
// disk images only.
bool acceptsTestArchiveFormats();

// The installation helper: beside the running installer's executable, in its signed bundle.
std::string helperPath();

}  // namespace qm::native
