// The one error kind of the native library: an operation that fails throws it with a text that
// says what failed, on which path and why; the exported entry point turns it into status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace qm::native {

class NativeFailure : public std::runtime_error {
public:
    explicit NativeFailure(const std::string& text) : std::runtime_error(text) {}
};

// The system's description of an errno value, e.g. "Permission denied".
std::string errnoText(int error);

}  // namespace qm::native
