/*
 * Turns an errno value into a thrown TransactionError, so a call never returns.
 */
#include "install_transaction/transaction_error.h"

#include <cstring>

namespace qm::transaction {

void failWithErrno(const std::string& what, const std::string& path, int error) {
    throw TransactionError(what + " " + path + ": " + std::strerror(error));
}

}  // namespace qm::transaction
