// Byte-buffer records: the host asks for one per text argument, fills its buffer and passes it
// to an entry point, which takes it over. The library remembers every record it handed out, so
// an entry point given a pointer it never made (or one already taken) refuses it instead of
// touching foreign memory.
#pragma once

#include <optional>
#include <string>

#include "native_builder.h"

namespace qm::native {

// A record with a zeroed buffer of length bytes; null for a negative length.
NbByteBuffer* newByteRecord(int32_t length);

// The outcome of taking a record over: its bytes, or why they could not be used.
struct RecordText {
    std::optional<std::string> text;
    std::string problem;

    // The text, or a NativeFailure naming the argument and the problem.
    const std::string& require(const char* argumentName) const;
};

// Takes the record over and frees it (never throws, so every record of a call is freed even
// when an earlier one was bad). A text holding a NUL byte is refused: it cannot be a path.
RecordText takeByteRecord(NbByteBuffer* record);

}  // namespace qm::native
