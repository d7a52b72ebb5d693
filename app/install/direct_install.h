// The in-process route's installation: the install transaction run as the user, who may write
// the applications folder.
#pragma once

#include <QString>

#include "codesign/public_key.h"
#include "install_transaction/install_transaction.h"

namespace qm {

// Removes this user's staging folders left by interrupted runs, then installs the signed bundle
// `source` as applicationsDir/Quillmere.app (see install_transaction.h). Throws InstallerError
// naming the step and the reason.
transaction::Installed installDirect(const QString& applicationsDir, const QString& source,
                                     const codesign::PublicKey& trustedKey);

}  // namespace qm
