// How the steps of an update give up: a DeltaFallback that says why (the full image is then
// downloaded), and a caller's callback whose exception must pass the fallback unchanged.
#pragma once

#include <QString>
#include <exception>

#include "delta_update/delta_update.h"

namespace qm::delta {

// An exception of a caller's callback, carried past the fallback unchanged.
struct CallbackFailed {
    std::exception_ptr failure;
};

// Calls callback when there is one; what it throws comes out as CallbackFailed.
template <typename Callback, typename... Arguments>
void tell(const Callback& callback, Arguments... arguments) {
    if (!callback) {
        return;
    }
    try {
        callback(arguments...);
    } catch (...) {
        throw CallbackFailed{std::current_exception()};
    }
}

[[noreturn]] inline void fallBack(const QString& why) {
    throw DeltaFallback(why);
}

}  // namespace qm::delta
