// Test helpers that call the native library through its C ABI and turn each result object into
// a plain value for assertions (the result object is freed on the way).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native_builder.h"

namespace qm::native::testing {

// One operation's answer.
struct NativeReply {
    int32_t status = -1;
    int32_t payloadType = -1;
    std::string text;              // a text payload
    bool flag = false;             // a bool payload
    std::vector<int64_t> numbers;  // an array of integers (the Authorization payload)

    const void* authorization() const {
        return numbers.empty() ? nullptr : reinterpret_cast<const void*>(numbers.front());
    }
};

// Converts the result object and gives it back through native_builder_free_result. A result
// that is not [int32 status, payload] fails the calling test.
NativeReply takeReply(NbResultObject* result);

// A record made by the library holding text.
NbByteBuffer* textRecord(const std::string& text);

NativeReply mountImage(const std::string& image);
NativeReply detachImage(const std::string& mountPoint);
NativeReply checkAuth(const std::string& directory);
NativeReply getAuth();
NativeReply cleanOldInstallation(const void* authorization);
NativeReply elevatedCopy(const void* authorization, const std::string& source,
                         const std::string& destination);

}  // namespace qm::native::testing
