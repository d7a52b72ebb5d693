#include "install/replaced_bundle.h"

#include <exception>

#include "base/errors.h"
#include "install_transaction/transaction_error.h"
#include "native/api/simple.h"

namespace qm {

void ReplacedBundle::remove() {
    std::exception_ptr failure;
    if (_staging) {
        try {
            _staging->remove();
        } catch (const transaction::TransactionError& error) {
            failure = std::make_exception_ptr(
                InstallerError(QStringLiteral("The previous bundle could not be deleted: %1")
                                   .arg(QString::fromUtf8(error.what()))));
        }
        _staging.reset();
    }
    if (_authorization) {
        try {
            native::cleanOldInstallation(*_authorization);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
        // The last reference ends the helper.
        _authorization.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace qm
