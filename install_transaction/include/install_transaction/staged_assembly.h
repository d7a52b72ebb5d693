// A bundle put together in a staging folder of the applications folder from files each hashed as
// it was written (an update assembled from reused and fetched files), waiting to be verified and
// swapped in without being read or copied again.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "install_transaction/install_transaction.h"

namespace qm::transaction {

struct StagedAssembly {
    // Holds the bundle as bundleName.
    std::shared_ptr<StagingFolder> staging;
    // The SHA-256 (lower-case hex) of every file as it was written, by path in the bundle.
    std::map<std::string, std::string> writtenDigests;
};

}  // namespace qm::transaction
