// The installed bundle an update reuses files of: opened once, its signature verified with the
// trusted key, and each signed digest mapped to a file that should hold it.
#pragma once

#include <QString>
#include <map>
#include <string>

#include "base/unique_fd.h"
#include "codesign/public_key.h"

namespace qm::delta {

// The installed bundle, open, and where each of its signed digests can be found in it.
struct InstalledFiles {
    UniqueFd root;
    std::map<std::string, std::string> pathOfDigest;
};

// Opens the bundle folder at `bundle` into installed; a missing bundle or one whose signature
// the key did not make is a fallback.
void openInstalled(const QString& bundle, const codesign::PublicKey& key,
                   InstalledFiles& installed);

}  // namespace qm::delta
