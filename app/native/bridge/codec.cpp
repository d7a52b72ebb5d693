/*
 * Checks the shape of a native reply, then uses its status to return the payload or throw. For
 * example, status 3 with the payload text "boom" becomes a NativePanic reading
 * "NativePanic(boom)".
 */
#include "native/bridge/codec.h"

#include "native/api/native_errors.h"

namespace qm::native {

namespace {
enum Status : qint64 { Success = 0, Failure = 1, StreamClosed = 2, Panic = 3 };
}

const NativeValue& successPayload(const NativeValue& message, const ErrorDecoder& decodeError) {
    const NativeValue::List& elements = message.toList();
    if (elements.size() != 2) {
        throw NativeTypeError(
            QStringLiteral("Type error: a native reply must be [status, payload] but was %1")
                .arg(message.toDisplayText()));
    }
    const qint64 status = elements[0].toInteger();
    const NativeValue& payload = elements[1];
    switch (status) {
        case Success:
            // Returned by reference, so it is for use while message is alive, as decodeResult()
            // does.
            return payload;
        case Failure:
            if (!decodeError) {
                throw UnsupportedMessageError(
                    QStringLiteral("An error message arrived from the native library, but no "
                                   "decoder exists for its data: ") +
                    message.toDisplayText());
            }
            // Throws the decoder's exception with its own type and never returns, so no case falls
            // through; the decoder must not return a null exception_ptr.
            std::rethrow_exception(decodeError(payload));
        case StreamClosed:
            throw StreamClosedError();
        case Panic:
            throw NativePanic(payload.toText());
        default:
            throw UnsupportedMessageError(
                QStringLiteral("Unsupported message (action=%1)").arg(status));
    }
}

}  // namespace qm::native
