// The error kinds of the native binding.
//
// Contract
// - NativeError: a native operation reported failure; its text is "NativeError(" + the library's
//   message + ")", so the message is contained unchanged (the error dialog looks for substrings).
// - NativePanic: a native call aborted, or the call machinery around it failed; its text is
//   "NativePanic(" + the abort text + ")".
// - The other kinds are the binding's own failures, each with a text that says what went wrong.
#pragma once

#include "base/errors.h"

#include <QString>

namespace qm::native {

class NativeError : public Error {
public:
    explicit NativeError(const QString& message)
        : Error(QStringLiteral("NativeError(") + message + u')'), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

class NativePanic : public Error {
public:
    explicit NativePanic(const QString& abortText)
        : Error(QStringLiteral("NativePanic(") + abortText + u')'), _abortText(abortText) {}
    const QString& abortText() const { return _abortText; }

private:
    QString _abortText;
};

// The binding was used in the wrong state (before initialisation, or initialised twice).
class NativeStateError : public Error {
public:
    using Error::Error;
};

class NotInitializedError : public NativeStateError {
public:
    NotInitializedError()
        : NativeStateError(QStringLiteral(
              "The native library binding has not been initialised: await NativeLib::init() "
              "before calling any native operation")) {}
};

class InitializedTwiceError : public NativeStateError {
public:
    InitializedTwiceError()
        : NativeStateError(QStringLiteral(
              "The native library binding must not be initialised twice: NativeLib::init() was "
              "called again after an earlier call had hooked the library up")) {}
};

// A reply said that its stream has been closed (status 2).
class StreamClosedError : public Error {
public:
    StreamClosedError()
        : Error(QStringLiteral("The native library closed the stream of this call (status 2)")) {}
};

// A handle was used after dispose() had released its native object.
class DisposedHandleError : public Error {
public:
    explicit DisposedHandleError(const QString& typeName)
        : Error(QStringLiteral("Use after dispose: this %1 was used after it had been disposed")
                    .arg(typeName)) {}
};

// A value from the native library had another kind than the one the call needs.
class NativeTypeError : public Error {
public:
    using Error::Error;
};

// A reply that the binding cannot turn into a value or an error.
class UnsupportedMessageError : public Error {
public:
    using Error::Error;
};

// The library could not be opened at any of the places it is looked for.
class LibraryLoadError : public Error {
public:
    using Error::Error;
};

// An entry point is not exported by the opened library. The text always contains
// "Failed to lookup symbol".
class SymbolLookupError : public Error {
public:
    using Error::Error;
};

// Handing the host's messaging hooks to the library failed.
class HookUpError : public Error {
public:
    using Error::Error;
};

}  // namespace qm::native
