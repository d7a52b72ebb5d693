// The bundle an installation replaced, kept until the user no longer waits: the swap takes it out
// of the applications folder at once, and its files are deleted after the launch, in the
// clean-up, by a process of their own that may outlive the installer. Deleting thousands of files
// can take seconds on a busy disk.
#pragma once

#include <optional>

#include "install_transaction/install_transaction.h"
#include "native/api/authorization.h"

namespace qm {

class ReplacedBundle {
public:
    // The in-process route's staging folder, holding the replaced bundle.
    void keep(transaction::StagingFolder staging) { _staging.emplace(std::move(staging)); }
    // The elevated route's authorization: its helper holds the replaced bundle and deletes it
    // when asked, or when the authorization ends.
    void keep(native::Authorization authorization) { _authorization.emplace(authorization); }

    // Hands the in-process route's staging folder to a process of its own that deletes it (see
    // detached_removal.h), so that the installer need not wait for it; what fails to start it
    // leaves the folder for remove().
    void startRemoval();
    // Whether the removal started by startRemoval() still runs.
    bool removing();

    // Deletes what was kept and ends the authorization. A removal still running is left to its
    // process; one that ended with a failure counts as a failure here. Throws the first failure,
    // after trying both.
    void remove();

private:
    std::optional<transaction::StagingFolder> _staging;
    std::optional<transaction::DetachedRemoval> _removal;
    std::optional<native::Authorization> _authorization;
};

}  // namespace qm
