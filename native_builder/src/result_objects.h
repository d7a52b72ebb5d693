// Building and freeing result objects. Every operation answers [status, payload]; the library
// owns the tree until the host gives it back through native_builder_free_result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native_builder.h"

namespace qm::native {

enum class ResultStatus : int32_t { Success = 0, Failure = 1, Abort = 3 };

NbResultObject* makeNull();
NbResultObject* makeBool(bool value);
NbResultObject* makeInt64(int64_t value);
// Invalid UTF-8 in text (a path is any bytes) is replaced by U+FFFD so that the host always
// receives valid UTF-8.
NbResultObject* makeString(const std::string& text);
// Takes over the elements.
NbResultObject* makeArray(std::vector<NbResultObject*> elements);

// [status, payload]; takes over the payload.
NbResultObject* makeReply(ResultStatus status, NbResultObject* payload);
NbResultObject* successReply(NbResultObject* payload);
NbResultObject* failureReply(const std::string& message);
NbResultObject* abortReply(const std::string& message);

// Frees the object and everything below it; null is ignored.
void freeResultObject(NbResultObject* object);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(const std::string& text);

}  // namespace qm::native
