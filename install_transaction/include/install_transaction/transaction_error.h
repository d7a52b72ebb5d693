// The one error of the install transaction: its text says what failed, on what and why.
#pragma once

#include <stdexcept>
#include <string>

namespace qm::transaction {

class TransactionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "<what> <path>: <strerror(error)>".
[[noreturn]] void failWithErrno(const std::string& what, const std::string& path, int error);

}  // namespace qm::transaction
