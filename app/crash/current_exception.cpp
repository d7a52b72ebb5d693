/*
 * Turns the exception in flight into an ExceptionInfo by rethrowing it locally, so that a catch
 * clause can sort it by type.
 */
#include "crash/current_exception.h"

#include <cxxabi.h>

namespace qm::crash {

ExceptionInfo describeCurrentException(bool handled) {
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return {QStringLiteral("std::terminate"),
                QStringLiteral("terminate called without an active exception"), handled};
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        return describe(error, handled);
    } catch (...) {
        // This call works only inside a handler; after throw 42 it leads to the type name int.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {type != nullptr ? demangledTypeName(*type) : QStringLiteral("unknown"),
                QStringLiteral("an exception that is not a std::exception"), handled};
    }
}

}  // namespace qm::crash
