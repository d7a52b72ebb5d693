/*
 * Disposes of a replaced bundle in two steps: startRemoval() hands the staging folder to a
 * detached process, and remove() later settles what is left, in this process if need be. An empty
 * optional marks a part that was not kept or is already dealt with, so a repeated call skips it.
 */
#include "install/replaced_bundle.h"

#include <exception>

#include "base/errors.h"
#include "install_transaction/transaction_error.h"
#include "native/api/simple.h"

namespace qm {

namespace {

InstallerError deletionFailure(const QString& reason) {
    return InstallerError(
        QStringLiteral("The previous bundle could not be deleted: %1").arg(reason));
}

}  // namespace

void ReplacedBundle::startRemoval() {
    if (!_staging) {
        return;
    }
    try {
        _removal.emplace(_staging->removeDetached());
        // Reached only once the process has started; a throw above leaves _staging set, which is
        // how remove() knows to delete it.
        _staging.reset();
    } catch (const transaction::TransactionError&) {
        // Removed in this process instead, by remove().
    }
}

bool ReplacedBundle::removing() {
    return _removal && !_removal->outcome(std::chrono::milliseconds(0));
}

void ReplacedBundle::remove() {
    std::exception_ptr failure;
    if (_removal) {
        // A zero wait only polls: no value means still running, an empty string success, and other
        // text the reason for the failure.
        const std::optional<std::string> outcome = _removal->outcome(std::chrono::milliseconds(0));
        if (outcome && !outcome->empty()) {
            failure = std::make_exception_ptr(deletionFailure(QString::fromStdString(*outcome)));
        }
        _removal.reset();
    }
    if (_staging) {
        try {
            _staging->remove();
        } catch (const transaction::TransactionError& error) {
            failure = std::make_exception_ptr(deletionFailure(QString::fromUtf8(error.what())));
        }
        _staging.reset();
    }
    if (_authorization) {
        try {
            native::cleanOldInstallation(*_authorization);
        } catch (...) {
            // An earlier deletion failure is kept and this one dropped.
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
