// The messages between the native library and the installation helper, over a stream socket:
// every message is a list of texts, each ended by a NUL byte (a path cannot hold one).
//   helper -> library, once at start:   "ready"
//   library -> helper:                  "clean" | "install" source destination
//   helper -> library, for each:        "ok" | "fail" text
// A closed channel ends the helper.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm::native {

inline constexpr const char* helperReady = "ready";
inline constexpr const char* requestClean = "clean";
inline constexpr const char* requestInstall = "install";
inline constexpr const char* replyOk = "ok";
inline constexpr const char* replyFail = "fail";

// Writes the texts; false when the other side is gone. Never raises SIGPIPE.
bool writeTexts(int fd, const std::vector<std::string>& texts);

// The next text, or nothing when the channel was closed (or failed) before one ended.
std::optional<std::string> readText(int fd);

}  // namespace qm::native
