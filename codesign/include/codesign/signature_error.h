// The one error kind of the code-signature checks: its text says which bundle failed and why.
#pragma once

#include "utils/errors.h"

namespace qm::codesign {

// Raised when a bundle cannot be signed or is refused by the verification, and when a key file
// cannot be written or read.
class SignatureError : public qm::Error {
public:
    using Error::Error;
};

}  // namespace qm::codesign
