// What a refused administrator prompt (polkit's pkexec ending with status 126 or 127) is
// reported as.
#pragma once

#include "native_failure.h"

namespace qm::native {

// The text every refused or dismissed polkit prompt is reported with; the installer recognises
// a permission failure by it.
inline constexpr const char* authorizationCanceledText =
    "The authorization was canceled by the user";

// The user dismissed the prompt or polkit refused the authorization.
class AuthorizationCanceled : public NativeFailure {
public:
    using NativeFailure::NativeFailure;
};

}  // namespace qm::native
