// What may be part of a signed bundle: the checks shared by signing and verification.
#pragma once

#include <sys/stat.h>

#include <QString>
#include <string>

#include "codesign/manifest_entry.h"

namespace qm::codesign {

// What the file-system entry of mode `mode` is, for error texts: "a file", "a FIFO", "a character
// device", ...
QString kindPhrase(mode_t mode);

// The kind of the entry described by st (from lstat). Throws SignatureError, naming `what`, for
// FIFOs, devices, sockets, regular files with more than one hard link, setuid or setgid bits and
// group or other write bits (symlinks carry no permission of their own).
EntryKind checkedEntryKind(const QString& what, const struct stat& st);

// Throws SignatureError unless the path is valid UTF-8, so that the manifest can hold it as is.
void requireUtf8(const std::string& path, const char* role);

}  // namespace qm::codesign
