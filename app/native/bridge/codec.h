// Turning a reply [status, payload] into a value or an error.
//
// Contract
// - Status 0: the success decoder's value for the payload.
// - Status 1: the error made by the error decoder; without one, an UnsupportedMessageError that
//   says an error message arrived with no decoder for its data, followed by the raw list.
// - Status 2: StreamClosedError. Status 3: NativePanic carrying the payload text.
// - Any other status: UnsupportedMessageError "Unsupported message (action=<status>)".
// - A reply that is not a two-element list starting with an integer is a NativeTypeError.
#pragma once

#include "native/bridge/native_value.h"

#include <exception>
#include <functional>

namespace qm::native {

// Makes the error that a failure reply's payload stands for.
using ErrorDecoder = std::function<std::exception_ptr(const NativeValue& payload)>;

template <typename T>
struct Codec {
    std::function<T(const NativeValue& payload)> decodeSuccess;
    ErrorDecoder decodeError;  // empty: the call has no error decoder
};

// The payload of a success reply; throws the error that any other reply stands for.
const NativeValue& successPayload(const NativeValue& message, const ErrorDecoder& decodeError);

template <typename T>
T decodeResult(const NativeValue& message, const Codec<T>& codec) {
    return codec.decodeSuccess(successPayload(message, codec.decodeError));
}

}  // namespace qm::native
