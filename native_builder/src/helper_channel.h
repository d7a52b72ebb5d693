// The messages between the native library and the installation helper, over a stream socket:
// every message is a list of texts, each ended by a NUL byte (a path cannot hold one).
//   helper -> library, once at start:   "ready"
//   library -> helper:                  "clean" | "install" source destination
//   helper -> library, for each:        "ok" | "fail" text
// A closed channel ends the helper. No text is longer than maxTextLength bytes: a reader stops
// at that length, so the other side cannot make it hold more than that in memory.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace qm::native {

inline constexpr const char* helperReady = "ready";
inline constexpr const char* requestClean = "clean";
inline constexpr const char* requestInstall = "install";
inline constexpr const char* replyOk = "ok";
inline constexpr const char* replyFail = "fail";

// A whole path (PATH_MAX counts its NUL) with room for the longest request word beside it.
inline constexpr size_t maxTextLength = PATH_MAX + sizeof "install";

// Writes the texts; false when the other side is gone or a text is longer than maxTextLength.
// Never raises SIGPIPE.
bool writeTexts(int fd, const std::vector<std::string>& texts);

// The channel was closed (or failed) before the text ended.
struct ChannelClosed {};
// The text went on past maxTextLength bytes; the rest was left unread.
struct TextTooLong {};

using ReadOutcome = std::variant<std::string, ChannelClosed, TextTooLong>;

// The next text, reading at most maxTextLength + 1 bytes.
ReadOutcome readText(int fd);

// The text, or nothing when the channel closed or the text was too long.
inline const std::string* textOf(const ReadOutcome& outcome) {
    return std::get_if<std::string>(&outcome);
}

// A text cut to maxTextLength bytes, so that it can be sent.
std::string fittedText(std::string text);

}  // namespace qm::native
