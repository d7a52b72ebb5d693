#include "file_tree.h"

#include <fcntl.h>

#include "install_transaction/transaction_error.h"
#include "install_transaction/tree_removal.h"
#include "native_failure.h"

namespace qm::native {

void removeTree(const std::string& path) {
    if (path.empty()) {
        throw NativeFailure("Could not remove a tree: the path is empty");
    }
    try {
        transaction::removeTreeAt(AT_FDCWD, path, path);
    } catch (const transaction::TransactionError& failure) {
        throw NativeFailure(std::string("Could not remove ") + path + ": " + failure.what());
    }
}

void removeTreeQuietly(const std::string& path) noexcept {
    try {
        removeTree(path);
    } catch (...) {
        // Already reporting another failure; this one adds nothing the caller can act on.
    }
}

}  // namespace qm::native
